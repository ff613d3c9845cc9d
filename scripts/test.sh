#!/usr/bin/env bash
# The whole test suite: the static release build with the appliance sandbox
# tests, the firmware images' checks and the firmware host tests; those host
# tests again as a 32-bit build under qemu-i386; then the sanitizer build
# (clang, ASan + UBSan) with the unit tests and a bounded run of every fuzz
# target. Each phase says how long it took, and the end repeats them all,
# with the tests that were skipped or not run and why. A run stops in the
# first phase that fails; its last lines then name that phase, the tests
# that failed in it, and the phases it left out.
#
# The whole-program sandbox tests need root, private namespaces (unshare),
# /dev/loop-control, /dev/fuse and seccomp user notification: where one is
# missing, the command fails before the long build with the line that names
# it. "--unit-only" runs the unit, firmware and fuzz tests without them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# New build trees are made for Ninja (scripts/install-deps.sh installs it):
# it compiles a program's own files while the libraries it links are still
# being built, where make waits for them. A tree keeps the generator it was
# made with.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi

unit_only=false
if [ "$#" -eq 1 ] && [ "$1" = --unit-only ]; then
  unit_only=true
elif [ "$#" -ne 0 ]; then
  echo "usage: bash scripts/test.sh [--unit-only]" >&2
  exit 2
fi

# The phases in their order (each a function below or a command), and what
# became of them: their times, the one that failed, the tests that failed
# in it (the tree whose ctest run failed).
order=("install check" "sandbox check" "format" "release build" "release tests"
  "32-bit firmware" "sanitizer build" "sanitizer tests and fuzz")
phases=()
current=  # the phase that is running, since $started
started=0
failed_tree=
notes=()  # the tests that were skipped, and why
left_out= # what --unit-only leaves out
failure=  # the line that the command ends with when it fails
# The names of the tests that failed in ctest's last run in tree $1, the
# first ten, and where the rest are.
failed_tests() {
  local log=$1/Testing/Temporary/LastTestsFailed.log n
  n=$(wc -l <"$log")
  printf 'failed tests (%d, all in %s): %s%s\n' "$n" "$log" \
    "$(head -n 10 "$log" | cut -d: -f2- | paste -sd, - | sed 's/,/, /g')" \
    "$([ "$n" -gt 10 ] && echo ", ...")"
}
report() {
  local rc=$? left=() p past=false not_run=()
  if [ "${#phases[@]}" -gt 0 ]; then
    printf 'time: %s\n' "${phases[@]}"
  fi
  if [ "${#notes[@]}" -gt 0 ]; then
    printf '%s\n' "${notes[@]}"
  fi
  if [ -n "$current" ]; then
    echo "failed: $current (exit $rc after $((SECONDS - started)) s)"
    if [ -n "$failed_tree" ] && [ -s "$failed_tree/Testing/Temporary/LastTestsFailed.log" ]; then
      failed_tests "$failed_tree"
    fi
    for p in "${order[@]}"; do
      if $past && ! { $unit_only && [ "$p" = "sandbox check" ]; }; then
        left+=("$p")
      fi
      [ "$p" = "$current" ] && past=true
    done
    if [ "${#left[@]}" -gt 0 ]; then
      not_run+=("the phases $(printf '%s, ' "${left[@]}" | sed 's/, $//') (stopped at the failure)")
    fi
  fi
  if [ -n "$left_out" ]; then
    not_run+=("$left_out")
  fi
  if [ "${#not_run[@]}" -gt 0 ]; then
    echo "not run: $(printf '%s; ' "${not_run[@]}" | sed 's/; $//')"
  fi
  if [ -n "$failure" ]; then
    printf '%s\n' "$failure" >&2
  fi
}
trap report EXIT
# Ends the command with the line $1, printed last.
fail() {
  failure=$1
  exit 1
}
# Runs one phase (a function below) and notes its wall time.
phase() {
  current=$1 started=$SECONDS
  shift
  "$@"
  phases+=("$(printf '%-26s %5d s' "$current" $((SECONDS - started)))")
  echo "time: $current took $((SECONDS - started)) s"
  current=
}

# The tests that ctest's last run in build folder $1 skipped, a line each:
# the name, a tab, and the reason (the first line of the skip's message).
skipped_tests() {
  [ -f "$1/Testing/Temporary/LastTest.log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; reason = ""; next }
    reason_next { reason_next = 0; if ($0 !~ /^\[  SKIPPED \]/) reason = $0; next }
    /: Skipped$/ && reason == "" { reason_next = 1; next }
    /^Skip regular expression found in output/ {
      printf "%s\t%s\n", name, reason == "" ? "no reason given" : reason
    }
  ' "$1/Testing/Temporary/LastTest.log"
}

# A test's own time limit holds where it has one; this one serves the others
# (the firmware images' and the ICU data's checks). The summary counts the
# skipped tests by reason.
tests() {
  local rc=0 line
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 120 "${@:2}" || rc=$?
  if [ "$rc" -ne 0 ]; then
    failed_tree=$1
  fi
  while IFS= read -r line; do
    notes+=("skipped in $1: $line")
  done < <(skipped_tests "$1" | cut -f2 | LC_ALL=C sort | uniq -c |
    awk '{ n = $1; sub(/^ *[0-9]+ /, ""); printf "%d test%s: %s\n", n, n == 1 ? "" : "s", $0 }')
  return "$rc"
}

# Whether the sandbox tests can run here, by the check that they make
# themselves before main, built alone ahead of the rest.
sandbox_check() {
  local why
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j "$jobs" --target sandbox_check >/dev/null
  if ! why=$(build/release/tests/sandbox/sandbox_check); then
    fail "test: ${why:-the sandbox check failed}: the whole-program sandbox tests cannot run here (bash scripts/test.sh --unit-only runs the unit, firmware and fuzz tests without them)"
  fi
}

# The release build's tests. A sandbox test that skipped although the check
# passed did not run, and fails the command; only the sweep's rows past
# their step's write count skip by design (tests/sandbox/power_cut_sweep_test.cc).
release_tests() {
  local skipped sandbox not_run
  if $unit_only; then
    tests build/release -LE 'sandbox|sweep'
    return
  fi
  # Listed before the run: "ctest -N" writes over the last run's log.
  sandbox=$(ctest --test-dir build/release -N -L '^sandbox$' | sed -n 's/^ *Test *#[0-9]*: //p')
  tests build/release -LE sweep
  skipped=$(skipped_tests build/release)
  not_run=$(awk -F '\t' -v by_design="past its step's write count" '
    NR == FNR { sandbox[$0] = 1; next }
    ($1 in sandbox) && $2 != by_design {
      n++
      if (!($2 in first)) { first[$2] = $1; order[++reasons] = $2 }
      count[$2]++
    }
    END {
      for (i = 1; i <= reasons; i++) {
        r = order[i]
        more = count[r] > 1 ? " and " (count[r] - 1) " more" : ""
        list = list (i > 1 ? "; " : "") r " (" first[r] more ")"
      }
      if (n) printf "%d sandbox test%s skipped although the sandbox check passed: %s\n", n, n == 1 ? "" : "s", list
    }
  ' <(printf '%s\n' "$sandbox") <(printf '%s\n' "$skipped"))
  if [ -n "$not_run" ]; then
    fail "test: $not_run"
  fi
}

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
if $unit_only; then
  left_out="the whole-program sandbox tests (--unit-only: the unit, firmware and fuzz tests without them)"
else
  phase "sandbox check" sandbox_check
fi
phase "format" bash scripts/check-format.sh
phase "release build" release_build
# The power-cut sweep's every write (label "sweep") is left to
# ctest -L sweep; its sampled rows are in the default set.
phase "release tests" release_tests
phase "32-bit firmware" firmware32
phase "sanitizer build" sanitizer_build
export ASAN_OPTIONS=detect_leaks=1
# The unit tests and the fuzz targets side by side: the fuzz targets keep
# the processors busy while the high-availability waits stand on process
# starts.
phase "sanitizer tests and fuzz" tests build/asan
