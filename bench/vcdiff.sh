#!/usr/bin/env bash
# Prepares real version pairs, makes their deltas with xdelta3 and runs bench_vcdiff on them:
# twk-tool vcdiff-decode against xdelta3 -d and cp, from outputs of 0.5 MB to 200 MB.
# Usage: bench/vcdiff.sh [BUILD_DIR]   (default build/bench, a release build made here)
#   RUNS=n   turns (7); ratios of medians, with the range of the per-turn ratios
#   INSTRUCTIONS=1   then also counts the user-space instructions of each decode per output byte
#            with valgrind's callgrind (the whole process, its start included; all threads)
# Data is kept in BUILD_DIR/vcdiff-data and reused by later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
data="$build/vcdiff-data"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_vcdiff twk-tool >/dev/null
mkdir -p "$data"

# Two versions of a large JavaScript package: every lib/*.js of each in one file per version, and
# single files of it from 0.5 MB to 11 MB.
small="typescript.d.ts:dts-0.5 lib.dom.d.ts:dom-0.8 tsc.js:tsc-6 typescript.js:ts-11"
for version in 4.8.4 4.9.5; do
  if [ ! -f "$data/ts-11-$version" ]; then
    rm -rf "$data/ts-$version" && mkdir -p "$data/ts-$version"
    (cd "$data/ts-$version" && npm pack --silent "typescript@$version" >/dev/null && tar xzf typescript-*.tgz)
    lib="$data/ts-$version/package/lib"
    cat "$lib"/*.js > "$data/ts-$version.js"
    cat "$lib"/lib.dom.d.ts "$lib"/tsserverlibrary.d.ts "$lib"/typescript.d.ts "$lib"/lib.webworker.d.ts \
      > "$data/dts-2.3-$version"
    for item in $small; do cp "$lib/${item%%:*}" "$data/${item#*:}-$version"; done
    rm -rf "$data/ts-$version"
  fi
done
for name in dts-0.5 dom-0.8 dts-2.3 tsc-6 ts-11; do
  [ -f "$data/$name.vcdiff" ] || xdelta3 -e -f -S none -A= -W 1048576 -s "$data/$name-4.8.4" "$data/$name-4.9.5" "$data/$name.vcdiff"
done

# A 200 MB binary and a copy with scattered edits: overwritten, inserted and deleted runs.
if [ ! -f "$data/bin-new" ]; then
  python3 - "$data/bin-old" "$data/bin-new" <<'PY'
import random, sys
random.seed(3284)
size = 200 * 1000 * 1000
# Machine code and tables are repetitive at short range: build from blocks that recur with noise.
blocks = [random.randbytes(4096) for _ in range(512)]
with open(sys.argv[1], "wb") as old:
    written = 0
    while written < size:
        b = bytearray(random.choice(blocks))
        for _ in range(8):
            b[random.randrange(len(b))] = random.randrange(256)
        old.write(b)
        written += len(b)
with open(sys.argv[1], "rb") as old, open(sys.argv[2], "wb") as new:
    while True:
        chunk = old.read(random.randrange(20000, 200000))
        if not chunk:
            break
        edit = random.randrange(3)
        at = random.randrange(len(chunk))
        run = random.randrange(1, 300)
        if edit == 0:
            chunk = chunk[:at] + random.randbytes(run) + chunk[at + run:]
        elif edit == 1:
            chunk = chunk[:at] + random.randbytes(run) + chunk[at:]
        else:
            chunk = chunk[:at] + chunk[at + run:]
        new.write(chunk)
PY
fi

for pair in "ts ts-4.8.4.js ts-4.9.5.js" "bin bin-old bin-new"; do
  set -- $pair
  [ -f "$data/$1.vcdiff" ] || xdelta3 -e -f -S none -A= -s "$data/$2" "$data/$3" "$data/$1.vcdiff"
  [ -f "$data/$1-w1m.vcdiff" ] || xdelta3 -e -f -S none -A= -W 1048576 -s "$data/$2" "$data/$3" "$data/$1-w1m.vcdiff"
done

items=(
  "typescript.d.ts" "$data/dts-0.5-4.8.4" "$data/dts-0.5.vcdiff" "$data/dts-0.5-4.9.5"
  "lib.dom.d.ts" "$data/dom-0.8-4.8.4" "$data/dom-0.8.vcdiff" "$data/dom-0.8-4.9.5"
  "four .d.ts files" "$data/dts-2.3-4.8.4" "$data/dts-2.3.vcdiff" "$data/dts-2.3-4.9.5"
  "tsc.js" "$data/tsc-6-4.8.4" "$data/tsc-6.vcdiff" "$data/tsc-6-4.9.5"
  "typescript.js" "$data/ts-11-4.8.4" "$data/ts-11.vcdiff" "$data/ts-11-4.9.5"
  "typescript lib" "$data/ts-4.8.4.js" "$data/ts.vcdiff" "$data/ts-4.9.5.js"
  "typescript lib -W 1M" "$data/ts-4.8.4.js" "$data/ts-w1m.vcdiff" "$data/ts-4.9.5.js"
  "200 MB binary" "$data/bin-old" "$data/bin.vcdiff" "$data/bin-new"
  "200 MB binary -W 1M" "$data/bin-old" "$data/bin-w1m.vcdiff" "$data/bin-new"
)
"$build/bench_vcdiff" -n "${RUNS:-7}" "$build/twk-tool" "${items[@]}"

if [ "${INSTRUCTIONS:-0}" = 1 ]; then
  # callgrind counts every byte that a `rep movsb` moves as one instruction, and glibc's memcpy
  # moves copies of some KiB and more that way; the second column raises that threshold out of
  # reach, so that every copy is made of vector moves, each counted once.
  count() {
    env "$@" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/twk-tool" vcdiff-decode \
      "$source" "$delta" "$data/instructions.out" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
  }
  printf '\n%-22s %14s %20s\n' "case" "instr/byte" "without rep movsb"
  for ((i = 0; i < ${#items[@]}; i += 4)); do
    name=${items[i]} source=${items[i + 1]} delta=${items[i + 2]} expected=${items[i + 3]}
    bytes=$(stat -c %s "$expected")
    plain=$(count)
    vector=$(count GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=4294967295)
    cmp -s "$data/instructions.out" "$expected" || { echo "$name: output differs" >&2; exit 1; }
    awk -v n="$name" -v p="$plain" -v v="$vector" -v b="$bytes" 'BEGIN { printf "%-22s %14.2f %20.2f\n", n, p / b, v / b }'
  done
  rm -f "$data/instructions.out"
fi
