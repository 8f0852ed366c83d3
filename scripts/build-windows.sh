#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64: installs the toolchain and Wine, builds the
# libraries the programs link and the peer programs the tests run into build/windows/deps from the
# sources pinned in third_party/ (scripts/windows-deps.sh, kept until a pin changes), and then
# build/windows/release/{twk-updater,twk-tool,twk-mkpatch}.exe and the test programs.
# Usage: scripts/build-windows.sh [--fresh]   (--fresh rebuilds the programs from scratch)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh windows

jobs=${TWK_JOBS:-$(nproc)}
deps=$root/build/windows/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
export TWK_WINDOWS_DEPS=$prefix

scripts/windows-deps.sh "$deps"

# Wine keeps a server per prefix that outlives the programs it runs. Started by a command inside
# a pipe (ninja's, ctest's), it would hold that pipe open and the build would wait on it: start it
# here, outside any pipe, persistent, and make the prefix once. A server already running for the
# prefix is kept.
export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1

release=$root/build/windows/release
[ "${1:-}" = --fresh ] && rm -rf "$release"
# The programs link the dependencies' archives through pkg-config's flags, which the build does not
# track: a tree built against other dependencies starts afresh.
if [ "$(cat "$release/deps-key" 2>/dev/null)" != "$(cat "$deps/complete")" ]; then
  rm -rf "$release"
fi
# The programs' file version ends in the build's number: the count of commits, where the sources
# are a git checkout.
build_number=$(git rev-list --count HEAD 2>/dev/null || echo 0)
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= \
  cmake -S . -B "$release" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DTWK_WERROR=ON -DCMAKE_PREFIX_PATH="$prefix" -DTWK_BUILD_NUMBER="$build_number" >/dev/null
cp "$deps/complete" "$release/deps-key"
cmake --build "$release" -j "$jobs"
