#!/usr/bin/env bash
# Publishes a patch between two versions of a large npm package and compares it with the same work
# done by the peers:
#   size: the patch folder against the NEW tree compressed with xz -6 alone (lower is better)
#   time: twk-mkpatch against the peers' work on the same files: xdelta3 -e of every file that
#         changed (against its OLD version) and of every file added, then xz -7 --format=lzma of
#         each result, run on as many jobs as twk-mkpatch uses. twk-mkpatch also reads its result
#         back and compares every rebuilt file with NEW, which the peers do not: the ratio counts
#         that against us.
# The two sides run in turns (RUNS, default 5); the ratio is that of the medians, and the spread
# of the per-turn ratios is printed as the noise.
# Usage: bench/mkpatch.sh [BUILD_DIR]   (default build/dev; the package pair is PKG, OLD, NEW)
# The tarballs are fetched once with npm pack into BENCH_CACHE (default ~/.cache/twk-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
pkg=${PKG:-next}
old=${OLD:-15.0.0}
new=${NEW:-15.0.1}
runs=${RUNS:-5}
jobs=${JOBS:-$(nproc)}
cache=${BENCH_CACHE:-$HOME/.cache/twk-bench}
mkpatch="$build/twk-mkpatch"
[ -x "$mkpatch" ] || { echo "build twk-mkpatch first: cmake --build $build" >&2; exit 2; }

mkdir -p "$cache"
tarball() { echo "$cache/$(echo "${pkg#@}" | tr / -)-$1.tgz"; }
for v in "$old" "$new"; do
  # npm pack names the tarball the same way: scope and name joined by "-".
  [ -s "$(tarball "$v")" ] || (cd "$cache" && npm pack --silent "$pkg@$v" >/dev/null)
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for v in old new; do
  eval "version=\$$v"
  mkdir -p "$work/$v"
  tar -xzf "$(tarball "$version")" -C "$work/$v" --strip-components=1
done

# The files the patch carries: changed ones (a delta against OLD) and added ones (whole).
(cd "$work/new" && find . -type f -print0) | while IFS= read -r -d '' f; do
  if [ -f "$work/old/$f" ]; then
    cmp -s "$work/old/$f" "$work/new/$f" || printf 'c %s\0' "$f"
  else
    printf 'a %s\0' "$f"
  fi
done >"$work/carried"
changed=$(tr '\0' '\n' <"$work/carried" | grep -c '^c ' || true)
added=$(tr '\0' '\n' <"$work/carried" | grep -c '^a ' || true)

new_bytes=$(du -sb "$work/new" | cut -f1)
echo "package $pkg $old -> $new: NEW $((new_bytes / 1048576)) MiB, $(find "$work/new" -type f | wc -l) files," \
  "$changed changed, $added added; $jobs jobs; $runs turns"

xz_bytes=$(tar -cf - -C "$work/new" --sort=name . | xz -6 -T1 | wc -c)

peer_one() {
  # $1: "c PATH" or "a PATH"; the delta (or the whole file) compressed as the archive entries are.
  local kind=${1%% *} f=${1#* } out
  out="$work/peer/$(echo "$f" | tr / _)"
  if [ "$kind" = c ]; then
    xdelta3 -e -f -q -D -S none -A= -W 1048576 -s "$work/old/$f" "$work/new/$f" "$out.vcdiff"
  else
    cp "$work/new/$f" "$out.vcdiff"
  fi
  xz -7 --format=lzma -c "$out.vcdiff" >"$out.lzma"
}
export -f peer_one
export work

now() { date +%s.%N; }
ours=() peers=()
for turn in $(seq 1 "$runs"); do
  rm -rf "$work/out" "$work/peer"
  start=$(now)
  "$mkpatch" patch --old "$work/old" --new "$work/new" --version bench --out "$work/out" \
    --no-version-file -j "$jobs" >/dev/null 2>&1
  ours+=("$(echo "$(now) - $start" | bc)")

  mkdir -p "$work/peer"
  start=$(now)
  xargs -0 -n 1 -P "$jobs" bash -c 'peer_one "$1"' _ <"$work/carried"
  peers+=("$(echo "$(now) - $start" | bc)")
done
patch_bytes=$(du -sb "$work/out/patch_581582_bench" | cut -f1)

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratios=()
for i in "${!ours[@]}"; do ratios+=("$(echo "${ours[$i]} / ${peers[$i]}" | bc -l)"); done
low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)
our_median=$(median "${ours[@]}")
peer_median=$(median "${peers[@]}")

printf 'size: patch %d bytes, xz -6 of NEW %d bytes: ratio %.3f\n' "$patch_bytes" "$xz_bytes" \
  "$(echo "$patch_bytes / $xz_bytes" | bc -l)"
printf 'time: twk-mkpatch %.2f s (with its read-back check), peers %.2f s (medians): ratio %.2f,' \
  "$our_median" "$peer_median" "$(echo "$our_median / $peer_median" | bc -l)"
printf ' per-turn ratios %.2f to %.2f\n' "$low" "$high"
