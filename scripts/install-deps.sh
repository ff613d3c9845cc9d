#!/usr/bin/env bash
# Installs everything the build, the tests and the demonstration need.
# Safe to run again: apt-get skips what is already there, and a user other
# than root is only told what is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format-16
  libsodium-dev libxml2-dev libjson-c-dev libicu-dev icu-devtools python3-nacl
  zlib1g-dev liblzma-dev libre2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  e2fsprogs xz-utils util-linux kmod time hyperfine libxml2-utils iproute2 strace
  libfuse3-dev fuse3
  lld g++-multilib qemu-user binutils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: installing ${missing[*]} needs root (sudo bash scripts/install-deps.sh)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
