#!/usr/bin/env bash
# Makes docs/window.png: the main window mid-update (the bar at 62 %), drawn by the real SDL
# window on a private X server (Xvfb) and cut out of a screenshot.
#
#   scripts/window-screenshot.sh [BUILD_DIR]     (default build/dev, configured and built here)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target twk_window_probe >/dev/null
probe="$build/tests/twk_window_probe"
out=docs/window.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/shoot.sh" <<SHOOT
set -e
exec 3< <(sleep 2; echo quit)
"$probe" window 620 <&3 >"$tmp/probe.out" &
for i in \$(seq 1 100); do
  grep -q ready "$tmp/probe.out" 2>/dev/null && break
  sleep 0.05
done
sleep 0.5
import -window root "$tmp/screen.png"
wait
SHOOT
TMPDIR="$tmp" xvfb-run -a -s "-screen 0 1024x768x24" bash "$tmp/shoot.sh"
# The window is centred on the 1024 x 768 screen.
convert "$tmp/screen.png" -crop 532x481+246+143 +repage "$out"
echo "wrote $out"
