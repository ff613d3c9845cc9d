#!/usr/bin/env bash
# The whole test suite: the static release build with the appliance sandbox
# tests, the firmware images' checks and the firmware host tests; those host
# tests again as a 32-bit build under qemu-i386; then the sanitizer build
# (clang, ASan + UBSan) with the unit tests and a bounded run of every fuzz
# target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 900

# The firmware modules' host tests again, as 32-bit programs under qemu-i386.
cmake -S . -B build/fw32 -DCMAKE_BUILD_TYPE=Release -DVEMO_FIRMWARE_HOST32=ON >/dev/null
cmake --build build/fw32 -j "$jobs"
ctest --test-dir build/fw32 --output-on-failure -j "$jobs" --timeout 900

CC=clang CXX=clang++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug \
    -DVEMO_SANITIZE=ON -DVEMO_FUZZ=ON >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900
