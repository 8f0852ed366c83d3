#!/usr/bin/env bash
# Builds from scratch and runs the suite in each variant: the normal build and the address and
# undefined-behaviour sanitizer build run everything; the thread sanitizer build runs the tests of
# the code that runs on threads of its own; the fuzz build (clang, libFuzzer, address and
# undefined-behaviour sanitizers) runs every harness of tests/fuzz for TWK_FUZZ_SECONDS each
# (default 30), from its committed seeds, two at a time; `windows` cross-builds the Windows
# programs (scripts/build-windows.sh), runs the unit suite under Wine on a private X server (Xvfb)
# and then the Windows program end to end and its window on that display.
# Usage: scripts/test.sh [normal|sanitize|tsan|fuzz|windows]...   (all five when none is named)
set -Eeuo pipefail
# A step that fails says which, even where its own output goes nowhere.
trap 'echo "scripts/test.sh: line $LINENO failed (exit $?): $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=${TWK_JOBS:-$(nproc)}
# Tests of code with threads of its own: the download worker (copies and web downloads), the GUI
# thread, the preparation pool and the flags they share.
threaded_tests='HttpDownloader|HttpFetch|GuiManager|CancelToken|Thread|OrderedPool|PatchApplierPool'
variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(normal sanitize tsan fuzz windows)

# Builds the harnesses and runs each for a bounded time; a crash, a leak, a sanitizer report or a
# run over the memory limit fails the variant. Inputs found along the way go to the build folder,
# never into the committed seeds.
run_fuzzers() {
  local dir=build/test-fuzz seconds=${TWK_FUZZ_SECONDS:-30}
  echo "=== fuzz build ==="
  rm -rf "$dir"
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DTWK_FUZZ=ON -DTWK_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$jobs" --target twk_fuzzers
  echo "=== fuzz runs (${seconds} s each) ==="
  local names=()
  for seeds in tests/fuzz/corpus/*/; do names+=("$(basename "$seeds")"); done
  run_one() {
    local name=$1 work="$dir/corpus/$1"
    mkdir -p "$work" "$dir/artifacts/$name"
    # A small quarantine keeps the address sanitizer's own memory well below the limit.
    ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$dir/tests/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=512 -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$name/" "$work" "tests/fuzz/corpus/$name" >"$dir/$name.log" 2>&1
  }
  local pids=() failed=0 parallel=2 name
  for name in "${names[@]}"; do
    run_one "$name" &
    pids+=($!)
    if (( ${#pids[@]} == parallel )); then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  for name in "${names[@]}"; do
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/$name.log")
    if grep -qE 'ERROR: |SUMMARY: |deadly signal|out-of-memory' "$dir/$name.log"; then
      echo "$name: FAILED after ${runs:-?} runs"
      grep -E 'ERROR: |SUMMARY: |Test unit written' "$dir/$name.log" | head -5
      failed=1
    else
      echo "$name: ${runs:-?} runs, no failure"
    fi
  done
  return "$failed"
}

run_windows() {
  echo "=== windows build ==="
  TWK_JOBS=$jobs scripts/build-windows.sh --fresh
  echo "=== windows tests ==="
  # The build started Wine's server for the prefix outside any pipe. Temporary folders live in
  # the machine's own tree (Wine's drive Z:), where the machine's peer programs reach them too;
  # Wine takes the folder from the prefix's registry, not from the environment. The peers'
  # Windows builds are found on PATH (Wine adds WINEPATH to it).
  export WINEPREFIX=$PWD/build/windows/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  export WINEPATH="Z:$(echo "$PWD/build/windows/deps/prefix/bin" | tr / '\\')"
  # The window tests need a display: a private X server with a white root window (which shows
  # through the window where it is see-through). Wine's server, started by the build without a
  # display, is started again with it, outside any pipe. Both would outlive the run: end them,
  # and the programs they still serve, however the run ends.
  local display_file xvfb
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -wr -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
  xvfb=$!
  trap 'wineserver -k </dev/null >/dev/null 2>&1 || true; kill '"$xvfb"' 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$display_file")"
  rm -f "$display_file"
  # A Wine process the build left behind may start a server of its own between the end of the
  # old one and the start of the persistent one: then end that one too and start again.
  local attempt
  for attempt in 1 2 3; do
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1 && break
    [ "$attempt" -lt 3 ] || { echo "scripts/test.sh: Wine's server for the prefix cannot be started" >&2; exit 1; }
  done
  wine cmd /c exit </dev/null >/dev/null 2>&1
  rm -rf build/windows/tmp && mkdir -p build/windows/tmp
  local tmp name mkpatch
  tmp="Z:$(echo "$PWD/build/windows/tmp" | tr / '\\')"
  # No window manager runs on the private display: without this Wine waits two seconds for one
  # whenever a window is hidden.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  for name in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$tmp" /f </dev/null >/dev/null 2>&1
  done
  # Under load Wine was once seen to end a test program within milliseconds, before it printed
  # its first line: a failing test is run once more. Both attempts stay in the log, and a test
  # that fails twice fails the run.
  ctest --test-dir build/windows/release --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2
  echo "=== windows end to end ==="
  # The patch is published by the Linux twk-mkpatch: the normal variant's, else one built here.
  mkpatch=build/test-normal/twk-mkpatch
  if [ ! -x "$mkpatch" ]; then
    cmake -S . -B build/windows/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=OFF >/dev/null
    cmake --build build/windows/host -j "$jobs" --target twk-mkpatch >/dev/null
    mkpatch=build/windows/host/twk-mkpatch
  fi
  tests/windows/updater-under-wine.sh "$mkpatch" build/windows/release
  echo "=== windows window ==="
  tests/windows/window-under-wine.sh build/windows/release
}

for variant in "${variants[@]}"; do
  if [ "$variant" = fuzz ]; then
    run_fuzzers
    continue
  fi
  if [ "$variant" = windows ]; then
    run_windows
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
