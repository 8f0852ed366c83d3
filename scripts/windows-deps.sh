#!/usr/bin/env bash
# Builds what the Windows programs link and what their tests run, from the sources pinned in
# third_party/windows-deps.txt, into FOLDER/prefix: liblzma and libsodium, GoogleTest from the
# sources the `googletest` package installs, and the peer programs xz, xdelta3 and the LZMA SDK's
# lzma. Needs no network: only what scripts/setup.sh installs and what third_party/ holds.
# The result is kept under a key (FOLDER/complete holds it): the pins, the fixes applied to them,
# this recipe, the toolchain file and the compilers' and GoogleTest's versions. A folder made
# under another key, or left half-made, is built again from scratch.
# Usage: scripts/windows-deps.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$(realpath -m "$1")
prefix=$deps/prefix
src=$deps/src
pins=third_party/windows-deps.txt
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${TWK_JOBS:-$(nproc)}
gtest=/usr/src/googletest

key=$({
  cat "$pins" third_party/*/patches/* scripts/windows-deps.sh "$toolchain"
  x86_64-w64-mingw32-gcc-posix --version
  x86_64-w64-mingw32-g++-posix --version
  grep -h 'set(GOOGLETEST_VERSION' "$gtest/CMakeLists.txt"
} | sha256sum | cut -d' ' -f1)

if [ "$(cat "$deps/complete" 2>/dev/null)" = "$key" ]; then
  echo "Windows dependencies: up to date in $deps (key ${key:0:12})"
  exit 0
fi
echo "Windows dependencies: building into $deps (key ${key:0:12})"

# The pinned line of NAME: "version archive sha256".
pin() {
  local line
  line=$(awk -v name="$1" '$1 == name { print $2, $3, $4 }' "$pins")
  [ -n "$line" ] || { echo "$pins has no line for $1" >&2; exit 1; }
  echo "$line"
}

# Unpacks NAME's pinned archive into $src/NAME, once its SHA-256 is the pinned one, and applies its
# fixes in order.
unpack() {
  local name=$1 version archive sha256
  read -r version archive sha256 <<<"$(pin "$name")"
  echo "  $name $version"
  if ! echo "$sha256  third_party/$archive" | sha256sum --check --status; then
    echo "third_party/$archive is not the pinned archive (SHA-256 $sha256)" >&2
    exit 1
  fi
  mkdir -p "$src/$name"
  tar -xf "third_party/$archive" -C "$src/$name" --strip-components=1
  local series=third_party/$name/patches/series
  if [ -f "$series" ]; then
    local patch
    while read -r patch; do
      patch -d "$src/$name" -p1 --forward --quiet <"third_party/$name/patches/$patch"
    done <"$series"
  fi
}

cross_cmake() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

rm -rf "$deps"
mkdir -p "$src" "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/bin"

# Only the library of xz-utils and its xz program; its CMake build writes no pkg-config file, so
# one is written here.
unpack xz
read -r xz_version _ <<<"$(pin xz)"
cross_cmake "$src/xz" "$deps/build/xz"
cmake --build "$deps/build/xz" -j "$jobs" --target liblzma xz >/dev/null
cp "$deps/build/xz/liblzma.a" "$prefix/lib/"
cp -r "$src/xz/src/liblzma/api/lzma" "$src/xz/src/liblzma/api/lzma.h" "$prefix/include/"
cat >"$prefix/lib/pkgconfig/liblzma.pc" <<EOF
prefix=$prefix
Name: liblzma
Description: General purpose data compression library
Version: $xz_version
Cflags: -I\${prefix}/include -DLZMA_API_STATIC
Libs: -L\${prefix}/lib -llzma
EOF
# The peers, as Windows programs: Wine starts the machine's own programs without waiting for
# them, so the Windows programs and tests run these.
cp "$deps/build/xz/xz.exe" "$prefix/bin/"

# libsodium (release signatures): its autotools build, static, with the define that a static
# library needs on Windows written into its pkg-config file.
unpack libsodium
(cd "$src/libsodium" && ./autogen.sh -s >/dev/null 2>&1 &&
  ./configure -q --host=x86_64-w64-mingw32 --disable-shared --enable-static --disable-dependency-tracking \
    --prefix="$prefix" CC=x86_64-w64-mingw32-gcc-posix >/dev/null &&
  make -s -j "$jobs" >/dev/null 2>&1 && make -s install >/dev/null)
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DSODIUM_STATIC/' "$prefix/lib/pkgconfig/libsodium.pc"

echo "  googletest $(sed -n 's/^set(GOOGLETEST_VERSION \(.*\))$/\1/p' "$gtest/CMakeLists.txt")"
cross_cmake "$gtest" "$deps/build/googletest" -Dgtest_disable_pthreads=OFF
cmake --build "$deps/build/googletest" -j "$jobs" >/dev/null
cmake --install "$deps/build/googletest" >/dev/null

unpack xdelta3
(cd "$src/xdelta3" &&
  x86_64-w64-mingw32-gcc-posix -O2 -static -w -DXD3_WIN32=1 -DXD3_MAIN=1 -DEXTERNAL_COMPRESSION=0 \
    -DSHELL_TESTS=0 -DREGRESSION_TEST=0 -DXD3_DEBUG=0 -DSECONDARY_DJW=1 -DSECONDARY_FGK=1 \
    -DXD3_USE_LARGEFILE64=1 -DSIZEOF_SIZE_T=8 -DSIZEOF_UNSIGNED_LONG_LONG=8 xdelta3.c -o "$prefix/bin/xdelta3.exe")

# lzmp itself is POSIX-only; the SDK's own command-line coder writes the same streams (sizes
# stored, no end marker).
unpack lzma-sdk
lzma=$src/lzma-sdk/CPP/7zip/Bundles/LzmaCon
x86_64-w64-mingw32-g++-posix -O2 -w -c -D_7ZIP_ST "$lzma/../../../Windows/System.cpp" -o "$lzma/System.o"
make -s -C "$lzma" -f makefile.gcc -j "$jobs" lzma SystemDrive=C: \
  CXX="x86_64-w64-mingw32-g++-posix -O2 -w" CXX_C="x86_64-w64-mingw32-gcc-posix -O2 -w" \
  LIB="-static System.o -loleaut32" >/dev/null
cp "$lzma/lzma.exe" "$prefix/bin/lzma.exe"

echo "$key" >"$deps/complete"
