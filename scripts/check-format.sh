#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from what .clang-format
# makes of it, and names the files that do.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-16
# .clang-format stays readable by the older clang-format of the distribution;
# the check adds what only clang-format 16 knows: braces on every body.
style=$(mktemp)
trap 'rm -f "$style"' EXIT
{ grep -v '^\.\.\.$' .clang-format; echo 'InsertBraces: true'; } >"$style"
bad=()
while IFS= read -r f; do
  if ! "$format" --style="file:$style" --dry-run -Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')
if [ "${#bad[@]}" -gt 0 ]; then
  for f in "${bad[@]}"; do
    echo "format: $f differs from .clang-format (run $format -i on it; every if, else and loop body takes braces)" >&2
  done
  exit 1
fi
echo "format: every source matches .clang-format"
