#!/usr/bin/env bash
# The README's main command: installs the dependencies, builds the release
# build and runs the demonstration in the appliance sandbox (needs root).
# It says which phase it is in, and how long each one took.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/demo-build.log
: >"$log"

# Runs one phase, its output into the log; on failure shows the log and stops.
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if ! "$@" >>"$log" 2>&1; then
    cat "$log"
    echo "== $name failed (log above, also in $log)"
    exit 1
  fi
  echo "   done in $((SECONDS - start)) s"
}

phase "Installing the dependencies (scripts/install-deps.sh)" bash scripts/install-deps.sh
phase "Configuring the release build (build/release)" \
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
phase "Building the release build with $(nproc) jobs (build log: $log)" \
  cmake --build build/release -j "$(nproc)"
echo "== Running the demonstration in the appliance sandbox"
exec build/release/tests/sandbox/sandbox_demo
