#!/usr/bin/env bash
# Builds from scratch and runs the suite in each variant: the normal build and the address and
# undefined-behaviour sanitizer build run everything; the thread sanitizer build runs the tests of
# the code that runs on threads of its own.
# `windows` cross-builds the Windows programs (scripts/build-windows.sh) and runs the unit suite
# under Wine.
# Usage: scripts/test.sh [normal|sanitize|tsan|windows]...   (all four when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
# Tests of code with threads of its own: the download worker (copies and web downloads), the GUI
# thread and the flags they share.
threaded_tests='HttpDownloader|HttpFetch|GuiManager|CancelToken|Thread'
variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(normal sanitize tsan windows)

for variant in "${variants[@]}"; do
  if [ "$variant" = windows ]; then
    echo "=== windows build ==="
    TWK_JOBS=$jobs scripts/build-windows.sh --fresh
    echo "=== windows tests ==="
    # The build started Wine's server for the prefix outside any pipe. Temporary folders live in
    # the machine's own tree (Wine's drive Z:), where the machine's peer programs reach them too;
    # Wine takes the folder from the prefix's registry, not from the environment.
    # The peers' Windows builds are found on PATH (Wine adds WINEPATH to it).
    export WINEPREFIX=$PWD/build/windows/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    export WINEPATH="Z:$(echo "$PWD/build/windows/deps/prefix/bin" | tr / '\\')"
    # Wine's server for the prefix would outlive the run: end it, and the programs it still
    # serves, however the run ends.
    trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
    rm -rf build/windows/tmp && mkdir -p build/windows/tmp
    tmp="Z:$(echo "$PWD/build/windows/tmp" | tr / '\\')"
    for name in TEMP TMP; do
      wine reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$tmp" /f </dev/null >/dev/null 2>&1
    done
    ctest --test-dir build/windows/release --output-on-failure -j "$jobs" --timeout 600
    echo "=== windows end to end ==="
    # The patch is published by the Linux twk-mkpatch: the normal variant's, else one built here.
    mkpatch=build/test-normal/twk-mkpatch
    if [ ! -x "$mkpatch" ]; then
      cmake -S . -B build/windows/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=OFF >/dev/null
      cmake --build build/windows/host -j "$jobs" --target twk-mkpatch >/dev/null
      mkpatch=build/windows/host/twk-mkpatch
    fi
    tests/windows/updater-under-wine.sh "$mkpatch" build/windows/release
    continue
  fi
  dir="build/test-$variant"
  flags=(-DTWK_WERROR=ON)
  case "$variant" in
    normal) flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    sanitize) flags+=(-DCMAKE_BUILD_TYPE=Debug -DTWK_SANITIZE=ON) ;;
    tsan) flags+=(-DCMAKE_BUILD_TYPE=Debug -DTWK_TSAN=ON) ;;
    *) echo "unknown variant: $variant" >&2; exit 2 ;;
  esac
  echo "=== $variant build ==="
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests ==="
  filter=()
  [ "$variant" = tsan ] && filter=(-R "$threaded_tests")
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "${filter[@]}"
done
