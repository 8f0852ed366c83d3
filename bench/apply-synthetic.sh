#!/usr/bin/env bash
# Measures applying a patch with the updater against the bare work of the peers on the same data.
#
#  1. Apply: 96 MB of changed files and 24 MB of added ones (several archives) patched by
#     twk-updater, against `xz -dc` of every compressed entry and `xdelta3 -d` of every delta
#     into a staging folder, then moving the results into the installation. The updater's time excludes its fixed
#     three-second version-check animation. Goal: at most 1.2x.
#  2. Overlap: with every archive copy slowed down, the total should be close to the slower of
#     copying and preparing, not their sum.
#
# Usage: bench/apply-synthetic.sh [build-folder]   (default build/bench, Release)
#   RUNS=n   interleaved turns of updater and peers (5); the ratio of the medians is printed with
#            the range of the per-turn ratios
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target twk-updater twk-tool twk-mkpatch twk_updater_under_test >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

echo "Making two trees: 8 changed files of 12 MB and 3 added files of 8 MB ..."
python3 - "$work" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
for version in ("old", "new"):
    os.makedirs(f"{root}/{version}/data", exist_ok=True)
def game_data(size):
    # Half noise, half text from a small vocabulary: compresses the way game data does, roughly 2:1.
    words = [bytes(rng.choice(b"abcdefghijklmnop") for _ in range(rng.randint(3, 9))) for _ in range(4000)]
    out = bytearray()
    while len(out) < size:
        out += os.urandom(2048)
        while len(out) % 4096:
            out += rng.choice(words) + b" "
    return bytes(out[:size])
for i in range(8):
    old = game_data(12 * 1024 * 1024)
    new = bytearray(old)
    for at in range(0, len(new), 1 << 20):
        new[at:at + 8192] = os.urandom(8192)
    open(f"{root}/old/data/part{i}.pak", "wb").write(old)
    open(f"{root}/new/data/part{i}.pak", "wb").write(bytes(new))
for i in range(3):
    open(f"{root}/new/data/added{i}.pak", "wb").write(game_data(8 * 1024 * 1024))
open(f"{root}/old/TwkMPGame.exe", "w").write("#!/bin/sh\n")
open(f"{root}/new/TwkMPGame.exe", "w").write("#!/bin/sh\n")
PY
chmod +x "$work/old/TwkMPGame.exe" "$work/new/TwkMPGame.exe"
mkdir -p "$work/published" "$work/registry" "$work/tmp"
"$build/twk-mkpatch" patch --old "$work/old" --new "$work/new" --version 600100 --out "$work/published" \
  --archive-size 4M >/dev/null
archives=$(ls "$work/published/patch_581582_600100" | grep -c '\.dat$' || true)
echo "Published $archives archives ($(du -sm "$work/published/patch_581582_600100" | cut -f1) MB)."

install() {
  rm -rf "$work/install"
  mkdir -p "$work/install/Tarnwick"
  cp -r "$work/old" "$work/install/Tarnwick/MP"
  printf '<?xml version="1.0"?>\n<InstallationData>\n    <CurrentVersion>590000</CurrentVersion>\n    <PatcherVersion>3</PatcherVersion>\n</InstallationData>\n' \
    >"$work/install/Tarnwick/MP/InstallationData.xml"
  TWK_REGISTRY_DIR="$work/registry" "$build/twk-tool" reg set HKEY_CURRENT_USER 'SOFTWARE\Quillmark\Tarnwick' \
    'Install Dir' "$work/install/Tarnwick" >/dev/null
  TWK_REGISTRY_DIR="$work/registry" "$build/twk-tool" reg set HKEY_CURRENT_USER 'SOFTWARE\Quillmark\Tarnwick' \
    'Language' English >/dev/null
  sync
}

run_updater() {  # program [extra environment...]
  local program=$1
  shift
  cp "$program" "$work/published/twk-updater"
  local start end
  start=$(now)
  printf 'yes\nno\n' | env TWK_REGISTRY_DIR="$work/registry" TMPDIR="$work/tmp" DISPLAY= WAYLAND_DISPLAY= "$@" \
    "$work/published/twk-updater" -ui console >/dev/null 2>&1 || true
  end=$(now)
  if ! cmp -s "$work/install/Tarnwick/MP/data/part0.pak" "$work/new/data/part0.pak"; then
    echo "the updater did not apply the patch" >&2
    exit 1
  fi
  echo "$end - $start" | bc
}

echo "Peer inputs: xdelta3 deltas and added files, compressed with xz --format=lzma ..."
mkdir -p "$work/peer"
for f in "$work"/new/data/part*.pak; do
  name=$(basename "$f")
  xdelta3 -e -S none -A= -W 1048576 -f -s "$work/old/data/$name" "$f" "$work/peer/$name.delta"
  xz --format=lzma -7 -c "$work/peer/$name.delta" >"$work/peer/$name.delta.lzma"
  rm "$work/peer/$name.delta"
done
for f in "$work"/new/data/added*.pak; do
  xz --format=lzma -7 -c "$f" >"$work/peer/$(basename "$f").lzma"
done

run_peers() {
  install
  cp -r "$work/published/patch_581582_600100" "$work/install/Tarnwick/MP/copied"
  rm -rf "$work/staging"
  local start end
  start=$(now)
  mkdir -p "$work/staging"
  for f in "$work"/new/data/part*.pak; do
    name=$(basename "$f")
    xz --format=lzma -dc "$work/peer/$name.delta.lzma" >"$work/staging/$name.delta"
    xdelta3 -d -f -s "$work/install/Tarnwick/MP/data/$name" "$work/staging/$name.delta" "$work/staging/$name"
    rm "$work/staging/$name.delta"
  done
  for f in "$work"/new/data/added*.pak; do
    name=$(basename "$f")
    xz --format=lzma -dc "$work/peer/$name.lzma" >"$work/staging/$name"
  done
  for f in "$work"/staging/*.pak; do mv -f "$f" "$work/install/Tarnwick/MP/data/"; done
  sync -f "$work/install/Tarnwick/MP/data/part0.pak"
  end=$(now)
  echo "$end - $start" | bc
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { sort -g | awk 'NR == 1 {low = $1} {high = $1} END {printf "%.2f-%.2f", low, high}'; }

# Turns alternate between the two sides, so that a load on the shared machine falls on both.
: >"$work/ours" && : >"$work/peers" && : >"$work/ratios"
for turn in $(seq 1 "${RUNS:-5}"); do
  install
  ours=$(run_updater "$build/tests/twk_updater_under_test" TWK_TEST_QUICK_VERSION_CHECK=1)
  peer=$(run_peers)
  echo "$ours" >>"$work/ours"
  echo "$peer" >>"$work/peers"
  echo "$ours / $peer" | bc -l >>"$work/ratios"
  printf 'turn %d: updater %.2f s, peers %.2f s\n' "$turn" "$ours" "$peer"
done
updater_quick=$(median <"$work/ours")
peer=$(median <"$work/peers")
install
updater_full=$(run_updater "$build/twk-updater")
updater=$(echo "$updater_full - 3.0" | bc)

printf 'Apply: updater %.2f s (test program without the 3 s animation, median; the program itself once: %.2f s minus the animation), peers %.2f s, ratio of medians %.2f (per-turn %s; goal <= 1.2)\n' \
  "$updater_quick" "$updater" "$peer" "$(echo "$updater_quick / $peer" | bc -l)" "$(spread <"$work/ratios")"

# Overlap: each 1 MiB block written into an archive copy takes an extra delay.
delay=${TWK_BENCH_COPY_DELAY_MS:-150}
# The download worker copies in blocks of 1 MiB and ends each file with one empty read.
blocks=0
for a in "$work"/published/patch_581582_600100/*.dat; do
  size=$(stat -c %s "$a")
  blocks=$(( blocks + (size + 1048575) / 1048576 + 1 ))
done
copy=$(echo "$blocks * $delay / 1000" | bc -l)
install
slowed=$(run_updater "$build/tests/twk_updater_under_test" TWK_TEST_QUICK_VERSION_CHECK=1 TWK_TEST_SLOW_COPY_MS=$delay)
printf 'Overlap: copying alone >= %.2f s, preparing alone %.2f s, both %.2f s (sum would be %.2f s, the slower %.2f s)\n' \
  "$copy" "$updater_quick" "$slowed" "$(echo "$copy + $updater_quick" | bc -l)" \
  "$(echo "if ($copy > $updater_quick) $copy else $updater_quick" | bc -l)"
