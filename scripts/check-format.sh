#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from what .clang-format
# makes of it, and names the files that do.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-16
bad=()
while IFS= read -r f; do
  if ! "$format" --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')
if [ "${#bad[@]}" -gt 0 ]; then
  for f in "${bad[@]}"; do
    echo "format: $f differs from .clang-format (run $format -i on it)" >&2
  done
  exit 1
fi
echo "format: every source matches .clang-format"
