#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. Does nothing when all of
# them are present already. `scripts/setup.sh windows` also installs what the Windows cross-build
# and its tests under Wine need.
set -euo pipefail

# This is the one place that talks to a package registry: configuring and building need no network
# (tinyxml2 and the sources of the Windows dependencies are in third_party/).
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  liblzma-dev libssl-dev zlib1g-dev
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libfontconfig-dev fonts-dejavu-core
  xdelta3 xz-utils lzma
  libcurl4-openssl-dev libsodium-dev nginx-light openssl minisign curl
  fontconfig fonts-vlgothic fonts-wqy-microhei
  xvfb xauth xdotool imagemagick x11-utils
  python3 strace bc
  zstd bsdiff  # peers of bench/patch-size.sh
  clang-14 libfuzzer-14-dev libclang-rt-14-dev valgrind
)
if [ "${1:-}" = windows ]; then
  # The MinGW-w64 compiler with posix threads, its zlib, Wine to run the programs, the autotools that
  # libsodium's build needs, patch for the fixes applied to the pinned sources, and GoogleTest's
  # sources.
  # The window tests run under a private X server and look at it with the X tools; the font
  # catalog's tests need a Japanese face.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine autoconf automake libtool patch
             googletest xvfb x11-utils xdotool imagemagick fonts-vlgothic)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
