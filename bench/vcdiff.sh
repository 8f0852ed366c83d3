#!/usr/bin/env bash
# Prepares real version pairs, makes their deltas with xdelta3 and runs bench_vcdiff on them.
# Usage: bench/vcdiff.sh [BUILD_DIR]   (default build/bench, a release build made here)
# Data is kept in BUILD_DIR/vcdiff-data and reused by later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
data="$build/vcdiff-data"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_vcdiff >/dev/null
mkdir -p "$data"

# Two versions of a large JavaScript package: every lib/*.js of each, in one file per version.
for version in 4.8.4 4.9.5; do
  if [ ! -f "$data/ts-$version.js" ]; then
    rm -rf "$data/ts-$version" && mkdir -p "$data/ts-$version"
    (cd "$data/ts-$version" && npm pack --silent "typescript@$version" >/dev/null && tar xzf typescript-*.tgz)
    cat "$data/ts-$version"/package/lib/*.js > "$data/ts-$version.js"
    rm -rf "$data/ts-$version"
  fi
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

"$build/bench_vcdiff" -n "${RUNS:-5}" \
  "typescript lib" "$data/ts-4.8.4.js" "$data/ts.vcdiff" "$data/ts-4.9.5.js" \
  "typescript lib -W 1M" "$data/ts-4.8.4.js" "$data/ts-w1m.vcdiff" "$data/ts-4.9.5.js" \
  "200 MB binary" "$data/bin-old" "$data/bin.vcdiff" "$data/bin-new" \
  "200 MB binary -W 1M" "$data/bin-old" "$data/bin-w1m.vcdiff" "$data/bin-new"
