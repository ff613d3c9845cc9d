#!/usr/bin/env bash
# The README's main command: installs the dependencies, builds the release
# build and runs the demonstration in the appliance sandbox (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Installing the dependencies (scripts/install-deps.sh)"
bash scripts/install-deps.sh
echo "== Building the release build (build/release)"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
echo "== Running the demonstration in the appliance sandbox"
exec build/release/tests/sandbox/sandbox_demo
