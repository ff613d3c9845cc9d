#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from what .clang-format
# makes of it, and names the files that do.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-16
# .clang-format stays readable by the older clang-format of the distribution;
# the check adds what only clang-format 16 knows: braces on every body.
style=$(mktemp)
bad=$(mktemp)
trap 'rm -f "$style" "$bad"' EXIT
{ grep -v '^\.\.\.$' .clang-format; echo 'InsertBraces: true'; } >"$style"
# One clang-format process takes a batch of files, one batch per processor at
# a time; only a batch that fails is checked again file by file, to name them.
check_batch() {
  if ! "$format" --style="file:$style" --dry-run -Werror "$@" >/dev/null 2>&1; then
    for f in "$@"; do
      "$format" --style="file:$style" --dry-run -Werror "$f" >/dev/null 2>&1 || printf '%s\n' "$f"
    done
  fi
}
export format style
export -f check_batch
# The sources: git's list where this folder is the top of a work tree that
# git reads, also as root in a clone of another user (safe.directory for this
# folder alone); else every such file but the build folders that .gitignore
# names, as in a tree exported without git.
sources() {
  local top here
  here=$(pwd -P)
  if command -v git >/dev/null &&
      top=$(git -c safe.directory="$here" rev-parse --show-toplevel 2>/dev/null) &&
      [ "$top" = "$here" ]; then
    git -c safe.directory="$here" ls-files -z '*.c' '*.cc' '*.cpp' '*.h'
  else
    find . -type d \( -path ./.git -o -path ./build -o -path './build-*' \) -prune -o \
        -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \) -printf '%P\0'
  fi
}
sources |
  xargs -0 -r -n 24 -P "$(nproc)" bash -c 'check_batch "$@"' check_batch >"$bad"
if [ -s "$bad" ]; then
  LC_ALL=C sort "$bad" | while IFS= read -r f; do
    echo "format: $f differs from .clang-format (run $format -i on it; every if, else and loop body takes braces)" >&2
  done
  exit 1
fi
echo "format: every source matches .clang-format"
