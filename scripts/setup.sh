#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the host tools need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  cmake g++ make ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcjson-dev libpng-dev zlib1g-dev libcli11-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm dpkg-dev
  xfonts-base
  exfatprogs dosfstools mtools fdisk sleuthkit exfat-fuse fuse3
  gkermit ckermit dfu-util fwupd
  tar python3 nodejs
  clang libclang-rt-14-dev llvm clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm fetches the reference heatshrink judge; Debian's nodejs comes without it.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# cJSON for the chip: Debian's source of the host's version (not committed).
bash "$(dirname "$0")/fetch_cjson_source.sh"
