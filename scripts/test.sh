#!/usr/bin/env bash
# Builds from scratch and runs the suite in each variant: the normal build and the address and
# undefined-behaviour sanitizer build run everything; the thread sanitizer build runs the tests of
# the code that runs on threads of its own.
# Usage: scripts/test.sh [normal|sanitize|tsan]...   (all three when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
# Tests of code with threads of its own: the download worker (copies and web downloads), the GUI
# thread and the flags they share.
threaded_tests='HttpDownloader|HttpFetch|GuiManager|CancelToken|Thread'
variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(normal sanitize tsan)

for variant in "${variants[@]}"; do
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
