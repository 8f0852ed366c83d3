#!/usr/bin/env bash
# End to end on Windows: a patch that the Linux twk-mkpatch publishes is applied by
# twk-updater.exe under Wine to an installation registered in Wine's registry, with the console
# interface answered on standard input; then the game (the recording program) is started.
# Usage: tests/windows/updater-under-wine.sh MKPATCH WINDOWS_BUILD_DIR
# WINEPREFIX names a prefix whose server runs already (scripts/build-windows.sh starts it).
set -euo pipefail
mkpatch=$1
windows=$2
work=$(dirname "$windows")/e2e
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got [$2], expected [$3]"; failures=$((failures + 1)); fi
}

# Two versions: a changed large file (a delta), a changed small one, a new folder and file, a
# deleted file, and the game program itself, the same in both.
for version in old new; do
  mkdir -p "$work/$version/data"
  cp "$windows/tests/twk_recording_program.exe" "$work/$version/TwkMPGame.exe"
done
head -c 2000000 /dev/urandom >"$work/old/data/world.pak"
cp "$work/old/data/world.pak" "$work/new/data/world.pak"
printf 'a new pier' | dd of="$work/new/data/world.pak" bs=1 seek=700000 conv=notrunc status=none
echo "Tarnwick multiplayer 590000" >"$work/old/readme.txt"
echo "Tarnwick multiplayer 600100" >"$work/new/readme.txt"
echo "old intro" >"$work/old/data/intro.bik"
mkdir -p "$work/new/data/effects" && echo sparks >"$work/new/data/effects/sparks.fx"

"$mkpatch" patch --old "$work/old" --new "$work/new" --version 600100 --out "$work/published" \
  >"$work/mkpatch.txt" 2>&1 || { cat "$work/mkpatch.txt"; exit 1; }
cp "$windows/twk-updater.exe" "$work/published/"
install=$work/install/Tarnwick
mkdir -p "$install"
cp -r "$work/old" "$install/MP"
cat >"$install/MP/InstallationData.xml" <<'XML'
<?xml version="1.0"?>
<InstallationData>
    <CurrentVersion>590000</CurrentVersion>
    <PatcherVersion>3</PatcherVersion>
    <EulaVersion>0</EulaVersion>
    <PbEulaVersion>0</PbEulaVersion>
    <InstalledHashes></InstalledHashes>
</InstallationData>
XML

windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
key='HKCU\Software\Quillmark\Tarnwick'
wine reg add "$key" /v 'Install Dir' /t REG_SZ /d "$(windows_path "$install")" /f </dev/null >/dev/null 2>&1
wine reg add "$key" /v Language /t REG_SZ /d English /f </dev/null >/dev/null 2>&1
record_version() { sed -n 's:.*<CurrentVersion>\(.*\)</CurrentVersion>.*:\1:p' "$install/MP/InstallationData.xml"; }
run_updater() {
  set +e
  printf '%s' "$1" | wine "$work/published/twk-updater.exe" -ui console -hostname e2e.tarnwick.example \
    -sessionId 4711 >"$work/out.txt" 2>&1
  code=$?
  set -e
}

# Declined: nothing changes.
run_updater $'no\n'
check "declining keeps the version" "$(record_version)" 590000
check "declining keeps the files" "$(diff -r -x InstallationData.xml "$work/old" "$install/MP" >/dev/null && echo same)" same
check "declining reaches the question" "$(grep -c 'Do you want to update to the latest version?' "$work/out.txt")" 1

# Accepted, then the game is started with the session's arguments.
run_updater $'yes\nyes\n'
check "the run ends as on other systems" "$code" 1
check "the record names the new version" "$(record_version)" 600100
check "the installation is the new version byte for byte" \
  "$(diff -r -x InstallationData.xml -x Uninstall.xml -x UpdateHistory.log -x 'TwkMPGame.exe.*' \
       "$work/new" "$install/MP" && echo same)" same
check "the history names the patch" "$(sed 's/^.* //' "$install/MP/UpdateHistory.log" | tr -d '\r')" '/patch_581582_600100'
# The updater starts the game without waiting for it.
for _ in $(seq 100); do [ -s "$install/MP/TwkMPGame.exe.seen" ] && break; sleep 0.1; done
check "the game started with the session" "$(tr -d '\r' <"$install/MP/TwkMPGame.exe.seen" | sed -n 2,5p | tr '\n' ' ')" \
  '[+sessionId] [4711] [+webSiteHostName] [e2e.tarnwick.example] '
check "the game started in its folder" "$(head -n 1 "$install/MP/TwkMPGame.exe.seen" | tr -d '\r')" "$(windows_path "$install/MP")"
if [ $failures -ne 0 ]; then
  echo "--- the updater's last output:"
  cat "$work/out.txt"
  exit 1
fi
echo "windows end-to-end: all checks passed"
