#!/usr/bin/env bash
# Builds from scratch and runs the whole suite twice: the normal build and the sanitizer build.
# Usage: scripts/test.sh [normal|sanitize]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(normal sanitize)

for variant in "${variants[@]}"; do
  dir="build/test-$variant"
  flags=(-DTWK_WERROR=ON)
  case "$variant" in
    normal) flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    sanitize) flags+=(-DCMAKE_BUILD_TYPE=Debug -DTWK_SANITIZE=ON) ;;
    *) echo "unknown variant: $variant" >&2; exit 2 ;;
  esac
  echo "=== $variant build ==="
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests ==="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
done
