#!/usr/bin/env bash
# Times twk-updater applying a patch of many small files, counts the syncs it makes, and compares
# it with the bare work of the peers on the same patch:
#   ratio = updater / (xz -dc --format=lzma of every entry + xdelta3 -d of every delta
#           + mv of every staged file into place)
# FILES small text files (2-6 KB) in folders of 100 are all changed a little, and DELETED files of
# the old version are deleted: half of them spread over those folders, half in folders of 100 that
# go whole. The syncs are the fsync, fdatasync, sync, syncfs and sync_file_range calls of the
# updater's process and its threads (strace -f -c, in a turn of its own, untimed); they are
# compared with the bound "distinct folders + batches" (the folders the patch changes, with the
# installation folder, and the batches of deletion and folder steps: every syncfs but the two
# before the installation is marked and the one after the moves).
#
# Usage: bench/apply-many.sh [BUILD_DIR]   (default build/bench-apply, a release build made here)
#   RUNS=n    interleaved turns of updater and peers (3); the ratio of the medians is printed
#             with the range of the per-turn ratios
#   FILES=n   changed files (20000)
#   DELETED=n deleted files (5000)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/bench-apply}
runs=${RUNS:-3}
files=${FILES:-20000}
deleted=${DELETED:-5000}
helper="$root/bench/apply.py"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" --target twk-updater twk-tool twk-mkpatch twk_updater_under_test >/dev/null
build=$(cd "$build" && pwd)
program=$(find "$build" -name twk_updater_under_test -type f -perm -u+x | head -n 1)
data="$build/many-data"

if [ "$(cat "$data/layout" 2>/dev/null)" != "$files $deleted" ]; then
  rm -rf "$data" && mkdir -p "$data"
  python3 - "$data" "$files" "$deleted" <<'PY'
import os, random, sys
root, count, deleted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20000)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
for i in range(count):
    folder = f"d{i // 100:03d}"
    text = b" ".join(rng.choice(words) for _ in range(rng.randint(300, 900)))
    edited = bytearray(text)
    for _ in range(3):
        at = rng.randrange(len(edited))
        edited[at:at + 8] = rng.choice(words)
    for version, body in (("old", text), ("new", bytes(edited))):
        os.makedirs(f"{root}/{version}/{folder}", exist_ok=True)
        with open(f"{root}/{version}/{folder}/f{i:05d}.txt", "wb") as f:
            f.write(body)
folders = max(1, (count + 99) // 100)
for i in range(deleted):
    folder = f"d{i % folders:03d}" if i < deleted // 2 else f"g{(i - deleted // 2) // 100:03d}"
    os.makedirs(f"{root}/old/{folder}", exist_ok=True)
    with open(f"{root}/old/{folder}/old{i:05d}.txt", "wb") as f:
        f.write(b"deleted %d\n" % i)
PY
  "$build/twk-mkpatch" patch --old "$data/old" --new "$data/new" --version 600100 --out "$data/published" >/dev/null 2>&1
  echo "$files $deleted" >"$data/layout"
fi
published="$data/published"
patch="$published/patch_581582_600100"
cp "$program" "$published/twk-updater"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key='SOFTWARE\Quillmark\Tarnwick'
now() { date +%s.%N; }

install_old() {
  rm -rf "$work/run"
  mkdir -p "$work/run/install/Tarnwick" "$work/run/registry" "$work/run/tmp"
  chmod 700 "$work/run/tmp"
  cp -a "$data/old" "$work/run/install/Tarnwick/MP"
  printf '<?xml version="1.0"?>\n<InstallationData>\n    <CurrentVersion>590000</CurrentVersion>\n    <PatcherVersion>3</PatcherVersion>\n</InstallationData>\n' \
    >"$work/run/install/Tarnwick/MP/InstallationData.xml"
  TWK_REGISTRY_DIR="$work/run/registry" "$build/twk-tool" reg set HKEY_CURRENT_USER "$key" 'Install Dir' \
    "$work/run/install/Tarnwick" >/dev/null
  TWK_REGISTRY_DIR="$work/run/registry" "$build/twk-tool" reg set HKEY_CURRENT_USER "$key" Language English >/dev/null
  sync
}

# Runs the updater (Yes to the update, No to the game); extra arguments go before the program.
run_updater() {
  local code=0
  printf 'yes\nno\n' | env TWK_REGISTRY_DIR="$work/run/registry" TMPDIR="$work/run/tmp" DISPLAY= WAYLAND_DISPLAY= \
    TWK_TEST_QUICK_VERSION_CHECK=1 "$@" "$published/twk-updater" -ui console >/dev/null 2>"$work/run/stderr" || code=$?
  if [ "$code" != 1 ] || ! grep -q '<CurrentVersion>600100<' "$work/run/install/Tarnwick/MP/InstallationData.xml"; then
    echo "the updater failed (exit $code):" >&2
    tail -n 20 "$work/run/stderr" >&2
    exit 1
  fi
  diff -rq -x InstallationData.xml -x Uninstall.xml -x UpdateHistory.log -x InstalledFiles.idx "$data/new" "$work/run/install/Tarnwick/MP" >&2
}

run_peers() {
  rm -rf "$work/peer"
  mkdir -p "$work/peer"
  cp -a "$data/old" "$work/peer/install"
  python3 "$helper" peer "$patch" "$work/peer/install" "$work/peer" "$work/peer/peer.sh" >/dev/null
  sync
  local start end
  start=$(now)
  bash "$work/peer/peer.sh"
  sync -f "$work/peer/install"
  end=$(now)
  diff -rq "$data/new" "$work/peer/install" >&2
  echo "$end - $start" | bc
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { sort -g | awk 'NR == 1 {low = $1} {high = $1} END {printf "%.2f-%.2f", low, high}'; }

folders=$(find "$data/new" -mindepth 1 -type d | wc -l)
# Every folder of either version is changed by the patch, and so is the installation folder.
changed=$(( $(cd "$data" && { (cd old && find . -mindepth 1 -type d); (cd new && find . -mindepth 1 -type d); } | sort -u | wc -l) + 1 ))
echo "$files changed files in $folders folders, $deleted deleted files; patch $(du -sb "$patch" | cut -f1) bytes in $(ls "$patch"/*.dat | wc -l) archives"
: >"$work/ours" && : >"$work/peers" && : >"$work/ratios"
for turn in $(seq 1 "$runs"); do
  install_old
  start=$(now)
  run_updater
  end=$(now)
  ours=$(echo "$end - $start" | bc)
  peer=$(run_peers)
  echo "$ours" >>"$work/ours"
  echo "$peer" >>"$work/peers"
  echo "$ours / $peer" | bc -l >>"$work/ratios"
  steps=$(find "$work/run/tmp" -name CorvaneUpdater.log -exec grep -ho 'Steps done: .*' {} + 2>/dev/null | tail -n 1)
  printf 'turn %d: updater %.2f s, peers %.2f s%s\n' "$turn" "$ours" "$peer" "${steps:+ (${steps%$'\r'})}"
done
printf 'updater %.2f s, peers %.2f s: ratio of medians %.2f (per-turn range %s)\n' \
  "$(median <"$work/ours")" "$(median <"$work/peers")" \
  "$(echo "$(median <"$work/ours") / $(median <"$work/peers")" | bc -l)" "$(spread <"$work/ratios")"

install_old
run_updater strace -f -c -o "$work/strace" -e trace=fsync,fdatasync,sync,syncfs,sync_file_range
echo "syncs of one updater run (strace -f -c):"
awk '$NF ~ /^(fsync|fdatasync|sync|syncfs|sync_file_range)$/ {printf "  %s %s\n", $NF, $4}' "$work/strace"
total=$(awk '$NF ~ /^(fsync|fdatasync|sync|syncfs|sync_file_range)$/ {n += $4} END {print n + 0}' "$work/strace")
batches=$(awk '$NF == "syncfs" {n = $4 - 3} END {print (n > 0) ? n : 0}' "$work/strace")
echo "  total $total; bound: $changed folders changed + $batches batches = $((changed + batches))"
