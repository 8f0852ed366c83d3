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
# Usage: bench/apply.sh [build-folder]   (default build/bench, Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target twk-updater twk-tool twk-mkpatch twk_updater_under_test >/dev/null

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

install
updater_quick=$(run_updater "$build/tests/twk_updater_under_test" TWK_TEST_QUICK_VERSION_CHECK=1)
install
updater_full=$(run_updater "$build/twk-updater")
updater=$(echo "$updater_full - 3.0" | bc)

install
cp -r "$work/published/patch_581582_600100" "$work/install/Tarnwick/MP/copied"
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
peer=$(echo "$end - $start" | bc)

printf 'Apply: updater %.2f s (whole run %.2f s minus the 3 s animation; test program without it: %.2f s), peers %.2f s, ratio %.2f (goal <= 1.2)\n' \
  "$updater" "$updater_full" "$updater_quick" "$peer" "$(echo "$updater_quick / $peer" | bc -l)"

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
