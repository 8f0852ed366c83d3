#!/usr/bin/env bash
# Times twk-updater applying a real patch of well over 100 MB of changed files and compares it
# with the bare work of the peers on the same data:
#   ratio = updater / (xz -dc --format=lzma of every entry + xdelta3 -d of every delta
#           + rm of what the patch deletes + mv of every staged file into place)
# with the updater held to CORES cores (goal <= 0.5 on 4: the updater prepares the files of
# different entries on up to 4 workers; the peers' work is one command after the other), and the
# updater's peak resident memory,
# then shows, from the log and a watcher on the working folder, that preparing the files overlaps
# the copying of the later archives when the copy is slowed down.
#
# Usage: bench/apply.sh [BUILD_DIR]   (default build/bench-apply, a release build made here)
#   RUNS=n           timed turns of updater and peers (3); medians are printed
#   CORES=n          the cores the updater may run on (4: taskset to CPUs 0..n-1; 0: all)
#   WORKERS=n        times the updater's test program with n preparation workers (1: the serial
#                    preparation) in place of twk-updater, which takes one worker per core, up to 4
#   COPIES=n         copies of the package pair side by side in each tree (2, about 133 MB changed)
#   ARCHIVE_SIZE=s   twk-mkpatch --archive-size (256K: several archives)
#   SLOW_COPY_MS=m   delay of each archive block in the overlap run (150: the copy of an archive
#                    takes longer than preparing its entries)
# The npm tarballs are fetched once into BENCH_CACHE (default ~/.cache/twk-bench); the trees and
# the published patch are kept in BUILD_DIR/apply-data for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/bench-apply}
runs=${RUNS:-3}
cores=${CORES:-4}
pin=()
[ "$cores" -gt 0 ] && pin=(taskset -c "0-$((cores - 1))")
copies=${COPIES:-2}
archive_size=${ARCHIVE_SIZE:-256K}
cache=${BENCH_CACHE:-$HOME/.cache/twk-bench}
old_version=4.8.4
new_version=4.9.5
data="$build/apply-data"
helper="$root/bench/apply.py"

# The overlap run needs the updater's test program (its copy can be slowed down), so the tests
# are configured too; only the four programs are built.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" --target twk-updater twk-tool twk-mkpatch twk_updater_under_test >/dev/null
build=$(cd "$build" && pwd)
data="$build/apply-data"
slow_program=$(find "$build" -name twk_updater_under_test -type f -perm -u+x | head -n 1)

mkdir -p "$cache" "$data"
for v in "$old_version" "$new_version"; do
  [ -s "$cache/typescript-$v.tgz" ] || (cd "$cache" && npm pack --silent "typescript@$v" >/dev/null)
done

# OLD and NEW game trees: the package at each version, COPIES times in folders pkg1, pkg2, ...
layout="typescript $old_version $new_version x$copies $archive_size"
if [ "$(cat "$data/layout" 2>/dev/null)" != "$layout" ]; then
  rm -rf "$data/old" "$data/new" "$data/published" "$data/layout"
  for c in $(seq 1 "$copies"); do
    mkdir -p "$data/old/pkg$c" "$data/new/pkg$c"
    tar -xzf "$cache/typescript-$old_version.tgz" -C "$data/old/pkg$c" --strip-components=1
    tar -xzf "$cache/typescript-$new_version.tgz" -C "$data/new/pkg$c" --strip-components=1
  done
  "$build/twk-mkpatch" patch --old "$data/old" --new "$data/new" --version 600100 --out "$data/published" \
    --archive-size "$archive_size"
  echo "$layout" >"$data/layout"
fi
published="$data/published"
patch="$published/patch_581582_600100"
changed_bytes=$(python3 - "$data/old" "$data/new" <<'PY'
import filecmp, os, sys
old, new = sys.argv[1:]
total = 0
for folder, _, names in os.walk(new):
    for name in names:
        path = os.path.join(folder, name)
        before = os.path.join(old, os.path.relpath(path, new))
        if not os.path.exists(before) or not filecmp.cmp(before, path, shallow=False):
            total += os.path.getsize(path)
print(total)
PY
)
archives=$(ls "$patch"/*.dat | wc -l)
echo "typescript $old_version -> $new_version x$copies: $((changed_bytes / 1000000)) MB of changed and added files;" \
  "patch $(du -sb "$patch" | cut -f1) bytes in $archives archives of at most $archive_size"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key='SOFTWARE\Quillmark\Tarnwick'
now() { date +%s.%N; }

# A fresh installation of OLD at 590000 in $work/run, registered in a registry store of its own.
install_old() {
  rm -rf "$work/run"
  mkdir -p "$work/run/install/Tarnwick" "$work/run/registry" "$work/run/tmp" "$work/run/runtime"
  chmod 700 "$work/run/tmp" "$work/run/runtime"
  cp -a "$data/old" "$work/run/install/Tarnwick/MP"
  cat >"$work/run/install/Tarnwick/MP/InstallationData.xml" <<'XML'
<?xml version="1.0"?>
<InstallationData>
    <CurrentVersion>590000</CurrentVersion>
    <PatcherVersion>3</PatcherVersion>
    <EulaVersion>0</EulaVersion>
    <PbEulaVersion>0</PbEulaVersion>
    <InstalledHashes></InstalledHashes>
</InstallationData>
XML
  TWK_REGISTRY_DIR="$work/run/registry" "$build/twk-tool" reg set HKEY_CURRENT_USER "$key" 'Install Dir' \
    "$work/run/install/Tarnwick" >/dev/null
  TWK_REGISTRY_DIR="$work/run/registry" "$build/twk-tool" reg set HKEY_CURRENT_USER "$key" Language English >/dev/null
  # The copy goes to the disk before the timed run: the updater's file-system syncs would
  # otherwise write it too.
  sync -f "$work/run/install"
}

expect_new() {
  if ! diff -rq -x InstallationData.xml -x Uninstall.xml -x UpdateHistory.log -x InstalledFiles.idx "$data/new" "$1" >&2; then
    echo "$2 did not leave the new version" >&2
    exit 1
  fi
}

# Runs the program placed as twk-updater beside the patch: Yes to the update, No to the game.
# Sets start and end; extra arguments are environment settings.
run_updater() {
  local code=0
  start=$(now)
  # A runtime folder of its own: the one-instance lock is per user, and other updaters of the same
  # user (a test suite) may run meanwhile.
  printf 'yes\nno\n' | env TWK_REGISTRY_DIR="$work/run/registry" TMPDIR="$work/run/tmp" XDG_RUNTIME_DIR="$work/run/runtime" \
    DISPLAY= WAYLAND_DISPLAY= "$@" \
    "${pin[@]}" python3 "$helper" peak "$work/run/peak" "$published/twk-updater" -ui console 2>"$work/run/stderr" || code=$?
  end=$(now)
  if [ "$code" != 1 ] || ! grep -q '<CurrentVersion>600100<' "$work/run/install/Tarnwick/MP/InstallationData.xml"; then
    echo "the updater failed (exit $code):" >&2
    tail -n 20 "$work/run/stderr" >&2
    exit 1
  fi
  expect_new "$work/run/install/Tarnwick/MP" "twk-updater"
}

# The peers' turn: OLD copied untimed, the archives split into raw LZMA streams untimed, then
# the archive copy, the peer script and a final sync timed apart. Sets peer_copy, peer_work and
# peer_sync. The updater makes its result durable before it records the version; the bare peers
# do not, so `sync -f` of their installation (one syncfs) stands for that part of the work.
run_peers() {
  local start mid end synced
  rm -rf "$work/peer"
  mkdir -p "$work/peer/archives"
  cp -a "$data/old" "$work/peer/install"
  python3 "$helper" peer "$patch" "$work/peer/install" "$work/peer" "$work/peer/peer.sh" >"$work/peer/summary"
  sync -f "$work/peer/install"
  start=$(now)
  cp "$patch"/*.dat "$work/peer/archives/"
  mid=$(now)
  bash "$work/peer/peer.sh"
  end=$(now)
  sync -f "$work/peer/install"
  synced=$(now)
  expect_new "$work/peer/install" "the peers"
  peer_copy=$(echo "$mid - $start" | bc)
  peer_work=$(echo "$end - $mid" | bc)
  peer_sync=$(echo "$synced - $end" | bc)
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# The lowest and highest of a column, as "low-high": the spread of the turns on a shared machine.
spread() { sort -g | awk 'NR == 1 {low = $1} {high = $1} END {printf "%.2f-%.2f", low, high}'; }

# The program timed: twk-updater, or with WORKERS its test program (same code, the workers set).
timed_program="$build/twk-updater"
timed_env=()
workers_label="one preparation worker per core, up to 4"
if [ -n "${WORKERS:-}" ]; then
  workers_label="$WORKERS preparation workers"
  timed_program=$slow_program
  timed_env=(TWK_TEST_PREPARATION_WORKERS="$WORKERS" TWK_TEST_QUICK_VERSION_CHECK=1)
fi
cp "$timed_program" "$published/twk-updater"
: >"$work/peak" && : >"$work/updater" && : >"$work/whole" && : >"$work/prepare" && : >"$work/peer-work" && : >"$work/peer-copy" && : >"$work/ratio" && : >"$work/ratio-cp" && : >"$work/peer-sync" && : >"$work/ratio-sync"
for turn in $(seq 1 "$runs"); do
  install_old
  run_updater "${timed_env[@]}"
  phases=$(python3 "$helper" timeline "$(find "$work/run/tmp" -name CorvaneUpdater.log | head -n 1)" "$patch" "$start" "$end")
  update=$(sed -n 's/^UPDATE_SECONDS //p' <<<"$phases")
  echo "$update" >>"$work/updater"
  echo "$end - $start" | bc >>"$work/whole"
  cat "$work/run/peak" >>"$work/peak"
  sed -n 's/^PREPARE_SECONDS //p' <<<"$phases" >>"$work/prepare"
  [ "$turn" = 1 ] && grep '^phase' <<<"$phases"
  run_peers
  echo "$peer_copy" >>"$work/peer-copy"
  echo "$peer_work" >>"$work/peer-work"
  echo "$update / $peer_work" | bc -l >>"$work/ratio"
  echo "$update / ($peer_work + $peer_copy)" | bc -l >>"$work/ratio-cp"
  echo "$peer_sync" >>"$work/peer-sync"
  echo "$update / ($peer_work + $peer_sync)" | bc -l >>"$work/ratio-sync"
  printf 'turn %d: updater %.3f s (whole run %.3f s), peers %.3f s (+ %.3f s cp of the archives, + %.3f s sync)\n' \
    "$turn" "$update" "$(tail -n 1 "$work/whole")" "$peer_work" "$peer_copy" "$peer_sync"
done
echo "patch: $(cat "$work/peer/summary")"

updater=$(median <"$work/updater")
peer_work=$(median <"$work/peer-work")
peer_copy=$(median <"$work/peer-copy")
prepare=$(median <"$work/prepare")
echo
echo "The updater's time runs from the log record of the patch address (after the start-up, the"
echo "three-second version check and the question) to its exit: copy, prepare, apply, record, clean-up."
printf 'updater %.3f s on %s cores (%s), peers %.3f s: ratio %.2f (median of the turns, per-turn range %s; goal <= 0.5 on 4)\n' \
  "$updater" "${cores/#0/all}" "$workers_label" "$peer_work" "$(median <"$work/ratio")" "$(spread <"$work/ratio")"
printf 'peak resident memory of the updater: %.1f MB (median of the turns; highest %.1f MB)\n' \
  "$(echo "$(median <"$work/peak") / 1024" | bc -l)" "$(echo "$(sort -g "$work/peak" | tail -n 1) / 1024" | bc -l)"
best_updater=$(sort -g "$work/updater" | head -n 1)
best_peers=$(sort -g "$work/peer-work" | head -n 1)
printf 'best turns: updater %.3f s, peers %.3f s: ratio %.2f\n' "$best_updater" "$best_peers" \
  "$(echo "$best_updater / $best_peers" | bc -l)"
printf 'with the peers also copying the archives (cp, %.3f s): ratio %.2f (median, range %s)\n' "$peer_copy" \
  "$(median <"$work/ratio-cp")" "$(spread <"$work/ratio-cp")"
printf 'with the peers also making their result durable (sync -f, %.3f s): ratio %.2f (median, range %s)\n' \
  "$(median <"$work/peer-sync")" "$(median <"$work/ratio-sync")" "$(spread <"$work/ratio-sync")"

# Overlap: the test build of the updater, whose archive copy waits SLOW_COPY_MS before each
# block, with a watcher noting when each archive is complete in the working folder.
slow_ms=${SLOW_COPY_MS:-150}
cp "$slow_program" "$published/twk-updater"
install_old
python3 "$helper" watch "$work/run/install/Tarnwick/MP/tempPatch" "$patch" "$work/watch" &
watcher=$!
while [ ! -e "$work/watch.ready" ]; do sleep 0.01; done
run_updater TWK_TEST_SLOW_COPY_MS="$slow_ms" TWK_TEST_QUICK_VERSION_CHECK=1
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
cp "$build/twk-updater" "$published/twk-updater"
echo
echo "Overlap: every archive block copied with a $slow_ms ms delay; preparation alone took $prepare s above."
timeline=$(python3 "$helper" timeline "$(find "$work/run/tmp" -name CorvaneUpdater.log | head -n 1)" "$patch" "$start" "$end" "$work/watch")
sed -n '/^archive/,/^COPY_SECONDS/p' <<<"$timeline" | grep -v '^COPY_SECONDS'
copy=$(sed -n 's/^COPY_SECONDS //p' <<<"$timeline")
total=$(sed -n 's/^PREPARE_WALL_SECONDS //p' <<<"$timeline")
read -r overlapped pairs < <(sed -n 's/^OVERLAPPED //p' <<<"$timeline")
printf 'copy %.3f s, prepare %.3f s: copy and prepare took %.3f s together (sum %.3f s, max %.3f s)\n' \
  "$copy" "$prepare" "$total" "$(echo "$copy + $prepare" | bc)" \
  "$(echo "if ($copy > $prepare) $copy else $prepare" | bc)"
echo "archive k prepared before archive k+1 was copied: $overlapped of $pairs"
