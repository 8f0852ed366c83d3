#!/usr/bin/env bash
# Publishes a patch between two versions of a large npm package and prints how it compares:
#   size: the patch folder against the NEW tree compressed with xz -6 alone (lower is better)
#   time: twk-mkpatch against xdelta3 run over the same files one after the other
# Usage: bench/mkpatch.sh [BUILD_DIR]   (default build/dev; the package pair is PKG, OLD, NEW)
# The tarballs are fetched once with npm pack into BENCH_CACHE (default ~/.cache/twk-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
pkg=${PKG:-next}
old=${OLD:-15.0.0}
new=${NEW:-15.0.1}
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

new_bytes=$(du -sb "$work/new" | cut -f1)
echo "package $pkg $old -> $new, NEW tree $((new_bytes / 1048576)) MiB, $(find "$work/new" -type f | wc -l) files"

xz_bytes=$(tar -cf - -C "$work/new" --sort=name . | xz -6 -T1 | wc -c)

start=$(date +%s.%N)
"$mkpatch" patch --old "$work/old" --new "$work/new" --version bench --out "$work/out" --no-version-file
mkpatch_seconds=$(echo "$(date +%s.%N) - $start" | bc)
patch_bytes=$(du -sb "$work/out/patch_581582_bench" | cut -f1)

# The same deltas made one file at a time by xdelta3 itself: every NEW file, against its OLD
# version when there is one.
mkdir -p "$work/xd"
start=$(date +%s.%N)
(cd "$work/new" && find . -type f -print0) | while IFS= read -r -d '' f; do
  out="$work/xd/delta"
  if [ -f "$work/old/$f" ]; then
    xdelta3 -e -f -q -S none -A= -W 1048576 -s "$work/old/$f" "$work/new/$f" "$out"
  else
    xdelta3 -e -f -q -S none -A= -W 1048576 "$work/new/$f" "$out"
  fi
done
xdelta_seconds=$(echo "$(date +%s.%N) - $start" | bc)

printf 'patch %d bytes, xz -6 of NEW %d bytes: size ratio %.3f\n' "$patch_bytes" "$xz_bytes" \
  "$(echo "$patch_bytes / $xz_bytes" | bc -l)"
printf 'twk-mkpatch %.1f s (%d jobs, with verification), xdelta3 file by file %.1f s: time ratio %.2f\n' \
  "$mkpatch_seconds" "$(nproc)" "$xdelta_seconds" "$(echo "$mkpatch_seconds / $xdelta_seconds" | bc -l)"
