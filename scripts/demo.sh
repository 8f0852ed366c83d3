#!/usr/bin/env bash
# Shows the updater at work on a small demo installation: builds the programs (Release), makes two
# versions of a demo game tree, publishes the patch between them (and the complete build) beside a
# copy of twk-updater, registers the old version, and runs the updater on it.
#
#   scripts/demo.sh            first run: the update question, the progress, the result
#   scripts/demo.sh            again: "already up to date", the stand-in game starts
#   scripts/demo.sh --reset    starts over from version 590000
#
# On a terminal the questions are asked there; otherwise answers are read from standard input,
# one a line (yes | scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

demo="$root/build/demo"
build="$root/build/release"
if [ "${1:-}" = "--reset" ]; then
  rm -rf "$demo/install" "$demo/published" "$demo/registry" "$demo/tmp"
  shift
fi

scripts/setup.sh
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWK_BUILD_TESTS=OFF >/dev/null
fi
echo "Building (Release) in $build ..."
cmake --build "$build" -j "$(nproc)" --target twk-updater twk-tool twk-mkpatch | grep -v '^\[' || true

# A small game tree at two versions: changed, added and removed files, a subfolder, sizes from a
# few bytes to a few MB.
make_tree() {
  local dir=$1 version=$2
  mkdir -p "$dir/data/maps" "$dir/docs"
  # The same program in both versions, so the patch leaves it (and its executable bit) alone.
  cat >"$dir/TwkMPGame.exe" <<'GAME'
#!/bin/sh
echo "*** $(head -n 1 "$(dirname "$0")/docs/readme.txt") started with: $*"
GAME
  chmod +x "$dir/TwkMPGame.exe"
  echo "Tarnwick multiplayer, version $version" >"$dir/docs/readme.txt"
  python3 - "$dir" "$version" <<'PY'
import random, sys
folder, version = sys.argv[1], sys.argv[2]
rng = random.Random(7)
base = bytes(rng.getrandbits(8) for _ in range(3 * 1024 * 1024))
def write(name, data):
    with open(f"{folder}/{name}", "wb") as f:
        f.write(data)
if version == "590000":
    write("data/world.pak", base)
    write("data/maps/harbour.map", base[:400_000])
    write("data/old_intro.bik", base[1_000_000:1_600_000])
else:
    changed = bytearray(base)
    for i in range(0, len(changed), 65_536):
        changed[i:i + 64] = bytes(rng.getrandbits(8) for _ in range(64))
    write("data/world.pak", bytes(changed))
    write("data/maps/harbour.map", base[:400_000] + b"new pier" * 2_000)
    write("data/maps/fortress.map", bytes(rng.getrandbits(8) for _ in range(700_000)))
    write("data/sounds.bnk", b"\0" * 250_000)
PY
}

if [ ! -d "$demo/published" ]; then
  echo "Making the demo game at 590000 and 600100, publishing the patch ..."
  rm -rf "$demo"
  mkdir -p "$demo/trees" "$demo/published" "$demo/registry" "$demo/tmp"
  make_tree "$demo/trees/590000" 590000
  make_tree "$demo/trees/600100" 600100
  mkdir -p "$demo/trees/600100/data/effects" && echo "sparks" >"$demo/trees/600100/data/effects/sparks.fx"
  "$build/twk-mkpatch" release --old "$demo/trees/590000" --old-version 590000 --new "$demo/trees/600100" \
    --version 600100 --out "$demo/published"
  cp "$build/twk-updater" "$demo/published/"

  # The installation: the old tree in <Install Dir>/MP with its record.
  mkdir -p "$demo/install/Tarnwick"
  cp -r "$demo/trees/590000" "$demo/install/Tarnwick/MP"
  cat >"$demo/install/Tarnwick/MP/InstallationData.xml" <<'XML'
<?xml version="1.0"?>
<InstallationData>
    <CurrentVersion>590000</CurrentVersion>
    <PatcherVersion>3</PatcherVersion>
    <EulaVersion>0</EulaVersion>
    <PbEulaVersion>0</PbEulaVersion>
    <InstalledHashes></InstalledHashes>
</InstallationData>
XML
  export TWK_REGISTRY_DIR="$demo/registry"
  key='SOFTWARE\Quillmark\Tarnwick'
  "$build/twk-tool" reg set HKEY_CURRENT_USER "$key" 'Install Dir' "$demo/install/Tarnwick" >/dev/null
  "$build/twk-tool" reg set HKEY_CURRENT_USER "$key" 'Language' 'English' >/dev/null
fi

# With a display the updater shows its window; DEMO_UI=console keeps it on the terminal.
ui=()
if [ "${DEMO_UI:-}" = console ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
  ui=(-ui console)
fi
run=(env TWK_REGISTRY_DIR="$demo/registry" TMPDIR="$demo/tmp"
     "$demo/published/twk-updater" "${ui[@]}" -hostname demo.tarnwick.example -sessionId 4711)
echo
echo "Running: ${run[*]}"
echo
set +e
"${run[@]}"
code=$?
set -e
echo
echo "The updater ended with exit code $code."
echo "Installed version: $(sed -n 's:.*<CurrentVersion>\(.*\)</CurrentVersion>.*:\1:p' "$demo/install/Tarnwick/MP/InstallationData.xml")"
echo "Its log: $demo/tmp/twk-$(id -u)/CorvaneUpdater.log"
echo "Run scripts/demo.sh again to see it up to date and the game start; scripts/demo.sh --reset starts over."
