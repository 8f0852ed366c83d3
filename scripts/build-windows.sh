#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64: installs the toolchain and Wine, builds the
# libraries the programs link (tinyxml2 and liblzma from Debian's source packages, GoogleTest from
# the sources Debian installs) and the peer programs that publishing and the tests run (xz,
# xdelta3, and the LZMA SDK's lzma) once into build/windows/deps, and then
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

fetch_sources() {
  scripts/debian-source.sh "$deps/src" tinyxml2 xz-utils xdelta3 lzma libsodium
}

cross_cmake() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

build_deps() {
  rm -rf "$deps"
  fetch_sources
  local src=$deps/src
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"

  cross_cmake "$(echo "$src"/tinyxml2-*/)" "$deps/build/tinyxml2" -Dtinyxml2_BUILD_TESTING=OFF
  cmake --build "$deps/build/tinyxml2" -j "$jobs" >/dev/null
  cmake --install "$deps/build/tinyxml2" >/dev/null

  # Only the library of xz-utils; its CMake build writes no pkg-config file, so one is written here.
  local xz
  xz=$(echo "$src"/xz-utils-*/)
  cross_cmake "$xz" "$deps/build/xz"
  cmake --build "$deps/build/xz" -j "$jobs" --target liblzma >/dev/null
  cp "$deps/build/xz/liblzma.a" "$prefix/lib/"
  cp -r "$xz/src/liblzma/api/lzma" "$xz/src/liblzma/api/lzma.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/liblzma.pc" <<EOF
prefix=$prefix
Name: liblzma
Description: General purpose data compression library
Version: $(basename "$xz" | sed 's/xz-utils-//')
Cflags: -I\${prefix}/include -DLZMA_API_STATIC
Libs: -L\${prefix}/lib -llzma
EOF

  # libsodium (release signatures): its autotools build, static, with the define that a static
  # library needs on Windows written into its pkg-config file.
  (cd "$(echo "$src"/libsodium-*/)" && ./autogen.sh -s >/dev/null 2>&1 &&
    ./configure -q --host=x86_64-w64-mingw32 --disable-shared --enable-static --disable-dependency-tracking \
      --prefix="$prefix" CC=x86_64-w64-mingw32-gcc-posix >/dev/null &&
    make -s -j "$jobs" >/dev/null 2>&1 && make -s install >/dev/null)
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DSODIUM_STATIC/' "$prefix/lib/pkgconfig/libsodium.pc"

  cross_cmake /usr/src/googletest "$deps/build/googletest" -Dgtest_disable_pthreads=OFF
  cmake --build "$deps/build/googletest" -j "$jobs" >/dev/null
  cmake --install "$deps/build/googletest" >/dev/null

  # The peers, as Windows programs: Wine starts the machine's own programs without waiting for
  # them, so the Windows programs and tests run these.
  mkdir -p "$prefix/bin"
  cmake --build "$deps/build/xz" -j "$jobs" --target xz >/dev/null
  cp "$deps/build/xz/xz.exe" "$prefix/bin/"
  (cd "$(echo "$src"/xdelta3-*/)" &&
    x86_64-w64-mingw32-gcc-posix -O2 -static -w -DXD3_WIN32=1 -DXD3_MAIN=1 -DEXTERNAL_COMPRESSION=0 \
      -DSHELL_TESTS=0 -DREGRESSION_TEST=0 -DXD3_DEBUG=0 -DSECONDARY_DJW=1 -DSECONDARY_FGK=1 \
      -DXD3_USE_LARGEFILE64=1 -DSIZEOF_SIZE_T=8 -DSIZEOF_UNSIGNED_LONG_LONG=8 xdelta3.c -o "$prefix/bin/xdelta3.exe")
  # lzmp itself is POSIX-only; the SDK's own command-line coder writes the same streams (sizes
  # stored, no end marker).
  local lzma
  lzma=$(echo "$src"/lzma-*/)CPP/7zip/Bundles/LzmaCon
  x86_64-w64-mingw32-g++-posix -O2 -w -c -D_7ZIP_ST "$lzma/../../../Windows/System.cpp" -o "$lzma/System.o"
  make -s -C "$lzma" -f makefile.gcc -j "$jobs" lzma_alone SystemDrive=C: \
    CXX="x86_64-w64-mingw32-g++-posix -O2 -w" CXX_C="x86_64-w64-mingw32-gcc-posix -O2 -w" \
    LIB="-static System.o -loleaut32" >/dev/null
  cp "$lzma/lzma_alone.exe" "$prefix/bin/lzma.exe"
  touch "$deps/complete"
}

[ -f "$deps/complete" ] || build_deps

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
# The programs' file version ends in the build's number: the count of commits, where the sources
# are a git checkout.
build_number=$(git rev-list --count HEAD 2>/dev/null || echo 0)
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= \
  cmake -S . -B "$release" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DTWK_WERROR=ON -DCMAKE_PREFIX_PATH="$prefix" -DTWK_BUILD_NUMBER="$build_number" >/dev/null
cmake --build "$release" -j "$jobs"
