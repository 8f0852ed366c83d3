#!/usr/bin/env bash
# Makes docs/window.png (the main window mid-update, the bar at 62 %) and docs/box.png (the update
# question over the window), drawn by the real SDL window and boxes on a private X server (Xvfb,
# without core fonts) and cut out of screenshots.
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
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/shoot.sh" <<SHOOT
set -e
# Waits until the probe has said ready and count windows of the updater are on the screen.
wait_for() {
  for i in \$(seq 1 200); do
    if grep -q ready "\$1" 2>/dev/null && [ "\$(xwininfo -root -tree | grep -c 'Tarnwick')" -ge "\$2" ]; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}
exec 3< <(sleep 3; echo quit)
"$probe" window 620 <&3 >"$tmp/window.out" &
wait_for "$tmp/window.out" 1
sleep 0.5
import -window root "$tmp/window.png"
wait

exec 4< <(echo ask; sleep 3)
"$probe" ask-on-cue English <&4 >"$tmp/box.out" &
asker=\$!
wait_for "$tmp/box.out" 2
sleep 0.5
import -window root "$tmp/box.png"
kill \$asker
wait \$asker || true
SHOOT
TMPDIR="$tmp" xvfb-run -a -s "-screen 0 1024x768x24 -fp built-ins" bash "$tmp/shoot.sh"
# The window is centred on the 1024 x 768 screen.
convert "$tmp/window.png" -crop 532x481+246+143 +repage docs/window.png
convert "$tmp/box.png" -crop 532x481+246+143 +repage docs/box.png
echo "wrote docs/window.png docs/box.png"
