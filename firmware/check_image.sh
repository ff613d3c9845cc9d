#!/usr/bin/env bash
# Checks that a firmware module image is what the PEI core can run in place:
# a 32-bit PE image of an EFI boot-service driver at image base 0, with equal
# section and file alignment, a relocation directory, and no sections but
# .text, .rdata and .reloc (so no writable data and no static constructors).
set -euo pipefail
image=$1
fail() {
  echo "$image: $*" >&2
  exit 1
}
headers=$(objdump -x "$image")
grep -q 'file format pei-i386' <<<"$headers" || fail "not a pei-i386 image"
grep -Eq '^Subsystem[[:space:]]+0000000b' <<<"$headers" || fail "subsystem is not 0Bh"
grep -Eq '^ImageBase[[:space:]]+0+$' <<<"$headers" || fail "image base is not 0"
section=$(awk '$1 == "SectionAlignment" {print $2}' <<<"$headers")
file=$(awk '$1 == "FileAlignment" {print $2}' <<<"$headers")
[ -n "$section" ] && [ "$section" = "$file" ] || fail "section alignment $section, file alignment $file"
awk '$1 == "Entry" && $2 == "5" {found = ($3 !~ /^0+$/ && $4 !~ /^0+$/)} END {exit !found}' \
  <<<"$headers" || fail "no base relocation directory"
sections=$(objdump -h "$image" | awk '$1 ~ /^[0-9]+$/ {print $2}' | sort | tr '\n' ' ')
[ "$sections" = ".rdata .reloc .text " ] || fail "sections are: $sections"
echo "$image: pei-i386, subsystem 0Bh, alignment $section, relocations, sections $sections- $(stat -c %s "$image") bytes"
