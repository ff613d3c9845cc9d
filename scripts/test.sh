#!/usr/bin/env bash
# The whole test suite: the static release build with the appliance sandbox
# tests, the firmware images' checks and the firmware host tests; those host
# tests again as a 32-bit build under qemu-i386; then the sanitizer build
# (clang, ASan + UBSan) with the unit tests and a bounded run of every fuzz
# target. Each phase says how long it took, and the end repeats them all.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

phases=()
report() {
  if [ "${#phases[@]}" -gt 0 ]; then
    printf 'time: %s\n' "${phases[@]}"
  fi
}
trap report EXIT
# Runs one phase (a function below) and notes its wall time.
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  phases+=("$(printf '%-26s %5d s' "$name" $((SECONDS - start)))")
  echo "time: $name took $((SECONDS - start)) s"
}

# A test's own time limit holds where it has one; this one serves the others
# (the firmware images' and the ICU data's checks).
tests() { ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 120 "${@:2}"; }

release_build() {
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j "$jobs"
}

# The firmware modules' host tests again, as 32-bit programs under qemu-i386.
firmware32() {
  cmake -S . -B build/fw32 -DCMAKE_BUILD_TYPE=Release -DVEMO_FIRMWARE_HOST32=ON >/dev/null
  cmake --build build/fw32 -j "$jobs"
  tests build/fw32
}

sanitizer_build() {
  CC=clang CXX=clang++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug \
      -DVEMO_SANITIZE=ON -DVEMO_FUZZ=ON >/dev/null
  cmake --build build/asan -j "$jobs"
}

phase "install check" bash scripts/install-deps.sh
phase "format" bash scripts/check-format.sh
phase "release build" release_build
# The power-cut sweep's every write (label "sweep") is left to
# ctest -L sweep; its sampled rows are in the default set.
phase "release tests" tests build/release -LE sweep
phase "32-bit firmware" firmware32
phase "sanitizer build" sanitizer_build
export ASAN_OPTIONS=detect_leaks=1
# The unit tests and the fuzz targets side by side: the fuzz targets keep
# the processors busy while the high-availability waits stand on process
# starts.
phase "sanitizer tests and fuzz" tests build/asan
