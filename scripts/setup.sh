#!/usr/bin/env bash
# Installs what building and testing ovrix needs on Debian 12, skipping
# packages that are already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  liburcu-dev nlohmann-json3-dev libcli11-dev libxxhash-dev
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
  g++-12 linux-kbuild-6.1  # scripts/check-core-objects.sh --arch x86_64: the compiler, objtool
  clang libclang-rt-14-dev
  librsvg2-bin libpng-dev man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
