#!/usr/bin/env bash
# The README's main command: installs the dependencies, builds the release
# build and runs the demonstration in the appliance sandbox (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Installing the dependencies (scripts/install-deps.sh)"
bash scripts/install-deps.sh
echo "== Building the release build (build/release)"
mkdir -p build
if ! { cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release &&
       cmake --build build/release -j "$(nproc)"; } >build/demo-build.log 2>&1; then
    cat build/demo-build.log
    echo "== The build failed (log above, also in build/demo-build.log)"
    exit 1
fi
echo "   done (build log: build/demo-build.log)"
echo "== Running the demonstration in the appliance sandbox"
exec build/release/tests/sandbox/sandbox_demo
