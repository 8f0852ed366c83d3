#!/usr/bin/env bash
# Patch bytes per changed file set: twk-mkpatch against the delta tools a publisher could use
# instead, on real version pairs fetched from the npm registry (script trees and native binaries).
# For each pair only the files both versions hold and that differ are compared; every tool makes
# one delta per file and the bytes are summed:
#   ours     the archives of `twk-mkpatch patch` over trees of just those files (each entry also
#            carries its name and sizes; the description and the manifest are left out)
#   xdelta3  xdelta3 -e -9 -S lzma, with its source window (-B) as large as the old file
#   zstd     zstd --patch-from=OLD --ultra -22 --long=31
#   bsdiff   bsdiff OLD NEW PATCH (bzip2 inside)
# and prints each as a ratio ours / peer (below 1: ours is smaller).
# Usage: bench/patch-size.sh [BUILD_DIR]   (default build/release; PAIRS="pkg old new;..." to choose;
#        BREAKDOWN=1 also prints where each pair's bytes go, with bench/patch_breakdown.py)
# Tarballs are fetched once with npm pack into BENCH_CACHE (default ~/.cache/twk-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
jobs=${JOBS:-$(nproc)}
cache=${BENCH_CACHE:-$HOME/.cache/twk-bench}
mkpatch="$build/twk-mkpatch"
[ -x "$mkpatch" ] || { echo "build twk-mkpatch first: cmake --build $build --target twk-mkpatch" >&2; exit 2; }
for tool in xdelta3 zstd bsdiff npm; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 2; }
done
pairs=${PAIRS:-"typescript 5.4.4 5.4.5;next 15.0.0 15.0.1;@esbuild/linux-x64 0.20.1 0.20.2;@swc/core-linux-x64-gnu 1.7.0 1.7.1;@next/swc-linux-x64-gnu 15.0.0 15.0.1"}

mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peer_one() {
  # $1: a changed file's path; each peer's delta of it lands in $work/peers/<tool>/.
  local f=$1 name old new size
  name=$(echo "$f" | tr / _)
  old="$work/old/$f" new="$work/new/$f"
  size=$(stat -c %s "$old")
  xdelta3 -e -9 -S lzma -f -q -B "$(( size < 524288 ? 524288 : (size > 2147483648 ? 2147483648 : size) ))" \
    -s "$old" "$new" "$work/peers/xdelta3/$name"
  zstd -q -f --patch-from="$old" --ultra -22 --long=31 "$new" -o "$work/peers/zstd/$name" 2>/dev/null
  bsdiff "$old" "$new" "$work/peers/bsdiff/$name"
}
export -f peer_one
export work

ratio() { echo "scale=3; $1 / $2" | bc; }
printf '%-44s %7s %12s %12s %12s %12s %8s %8s %8s %8s\n' pair files ours xdelta3 zstd bsdiff '/xdelta3' '/zstd' '/bsdiff' '/best'
IFS=';' read -ra list <<<"$pairs"
for entry in "${list[@]}"; do
  read -r pkg old new <<<"$entry"
  rm -rf "$work/old" "$work/new" "$work/o" "$work/n" "$work/out" "$work/peers"
  for v in "$old" "$new"; do
    # npm pack names the tarball the same way: scope and name joined by "-".
    tarball="$cache/$(echo "${pkg#@}" | tr / -)-$v.tgz"
    [ -s "$tarball" ] || (cd "$cache" && npm pack --silent "$pkg@$v" >/dev/null)
  done
  for side in old new; do
    eval "version=\$$side"
    mkdir -p "$work/$side"
    tar -xzf "$cache/$(echo "${pkg#@}" | tr / -)-$version.tgz" -C "$work/$side" --strip-components=1
  done
  (cd "$work/new" && find . -type f -printf '%P\0') | while IFS= read -r -d '' f; do
    if [ -f "$work/old/$f" ] && ! cmp -s "$work/old/$f" "$work/new/$f"; then printf '%s\0' "$f"; fi
  done >"$work/changed"
  count=$(tr -cd '\0' <"$work/changed" | wc -c)
  # Trees of just the changed files, so that twk-mkpatch's archives hold only their deltas.
  while IFS= read -r -d '' f; do
    mkdir -p "$work/o/$(dirname "$f")" "$work/n/$(dirname "$f")"
    ln "$work/old/$f" "$work/o/$f"
    ln "$work/new/$f" "$work/n/$f"
  done <"$work/changed"
  "$mkpatch" patch --old "$work/o" --new "$work/n" --version bench --out "$work/out" --no-version-file \
    -j "$jobs" >/dev/null 2>"$work/mkpatch.err" || { cat "$work/mkpatch.err" >&2; exit 1; }
  ours=$(cat "$work"/out/patch_581582_bench/patch_*.dat | wc -c)
  mkdir -p "$work/peers/xdelta3" "$work/peers/zstd" "$work/peers/bsdiff"
  xargs -0 -n 1 -P "$jobs" bash -c 'peer_one "$1"' _ <"$work/changed"
  x=$(cat "$work"/peers/xdelta3/* | wc -c)
  z=$(cat "$work"/peers/zstd/* | wc -c)
  b=$(cat "$work"/peers/bsdiff/* | wc -c)
  best=$(printf '%s\n' "$x" "$z" "$b" | sort -n | head -n 1)
  printf '%-44s %7d %12d %12d %12d %12d %8s %8s %8s %8s\n' "$pkg $old -> $new" "$count" "$ours" "$x" "$z" "$b" \
    "$(ratio "$ours" "$x")" "$(ratio "$ours" "$z")" "$(ratio "$ours" "$b")" "$(ratio "$ours" "$best")"
  if [ -n "${BREAKDOWN:-}" ]; then python3 bench/patch_breakdown.py "$work/out/patch_581582_bench" --top 3 | sed 's/^/    /'; fi
done
