#!/usr/bin/env bash
# The Windows window on an X display under Wine: its title and size, the colour key and the region
# cut (the root window's white shows through them, read from a screenshot), and questions answered
# with the keyboard (a Yes/No box owned by the window, the language dialog).
# Usage: tests/windows/window-under-wine.sh WINDOWS_BUILD_DIR
# DISPLAY names the X server (white root window, as Xvfb -wr makes it) and WINEPREFIX a prefix
# whose server was started with that display; without a window manager the prefix's X11 driver
# has "Managed" set to "N" (Wine would wait two seconds for a manager at every hidden window).
set -euo pipefail
windows=$1
probe=$windows/tests/twk_window_probe.exe
work=$(dirname "$windows")/window-test
rm -rf "$work" && mkdir -p "$work"
failures=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got [$2], expected [$3]"; failures=$((failures + 1)); fi
}
# Waits (bounded) until a line of the probe's output matches.
wait_for_line() {
  for _ in $(seq 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "no \"$2\" in $1:"; cat "$1"; return 1
}
# The X window of a Wine window by its title, once it is mapped.
find_window() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1) && [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Waits (bounded) until the keyboard's focus is on a window of the program's title (in the
# language of the run) other than the main window, which alone is 532 pixels wide: the box or
# dialog that the keys are for.
wait_for_box() {
  local focus
  for _ in $(seq 300); do
    focus=$(xdotool getwindowfocus 2>/dev/null) &&
      case "$(xdotool getwindowname "$focus" 2>/dev/null)" in Tarnwick™*) true ;; *) false ;; esac &&
      ! xwininfo -id "$focus" | grep -q 'Width: 532$' && return 0
    sleep 0.1
  done
  echo "no box of the program has the focus"; return 1
}
pixel() { convert "$work/root.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
title='Tarnwick™ - Updater'

# The window with the bar at 500 per mille until "quit" arrives.
mkfifo "$work/in"
timeout 120 wine "$probe" window 500 <"$work/in" >"$work/window.txt" 2>&1 &
exec 3>"$work/in"
wait_for_line "$work/window.txt" '^ready'
check "the program's own window" "$(head -1 "$work/window.txt" | tr -d '\r')" "ui win32"
window=$(find_window "^$title\$")
geometry=$(xwininfo -id "$window")
x=$(echo "$geometry" | sed -n 's/.*Absolute upper-left X: *//p')
y=$(echo "$geometry" | sed -n 's/.*Absolute upper-left Y: *//p')
check "the title" "$(xdotool getwindowname "$window")" "$title"
check "the size" "$(echo "$geometry" | sed -n 's/.*Width: *//p')x$(echo "$geometry" | sed -n 's/.*Height: *//p')" "532x481"
screen=$(xwininfo -root)
screen_width=$(echo "$screen" | sed -n 's/.*Width: *//p')
screen_height=$(echo "$screen" | sed -n 's/.*Height: *//p')
check "centred on the screen" "$x,$y" "$(((screen_width - 532) / 2)),$(((screen_height - 481) / 2))"
sleep 0.5  # the first frame reaches the X server after the window is mapped
import -window root "$work/root.png"
# (2, 2) is of the key colour in the artwork, (0, 240) is artwork cut off by the region, (3, 240)
# and (266, 240) are artwork that stays.
check "the key colour is see-through" "$(pixel $((x + 2)) $((y + 2)))" "255,255,255"
# Wine 8 keeps the region out of the window's painting but not out of its X shape (the colour
# key alone shapes a layered window there), so the cut edge shows the window's black instead of
# the root window's white; Windows shows what is beneath. Either way the artwork is not drawn.
edge=$(pixel "$x" $((y + 240)))
check "the region cuts the edge" "$([ "$edge" = 255,255,255 ] || [ "$edge" = 0,0,0 ] && echo cut || echo "$edge")" cut
check "the artwork's frame is drawn" "$(pixel $((x + 3)) $((y + 240)))" "168,130,63"
check "the artwork's middle is drawn" "$(pixel $((x + 266)) $((y + 240)))" "94,16,19"
echo quit >&3
exec 3>&-
wait
check "the window closed on request" "$(tail -1 "$work/window.txt" | tr -d '\r')" "closed"

# A question of the run over the window, in French: Return takes the default (Yes); Tab moves to
# No.
ask() {
  timeout 60 wine "$probe" ask French >"$work/ask.txt" 2>&1 &
  wait_for_line "$work/ask.txt" '^ready'
  wait_for_box
  xdotool key --delay 100 "$@"
  wait
  tr -d '\r' <"$work/ask.txt" | tail -1
}
check "Return answers Yes" "$(ask Return)" "yes"
check "Tab and Return answer No" "$(ask Tab Return)" "no"

# The language dialog: English chosen at first; the arrow key moves to French.
timeout 60 wine "$probe" language English >"$work/language.txt" 2>&1 &
wait_for_box
xdotool key --delay 100 Down Return
wait
check "the language chosen with the keyboard" "$(tr -d '\r' <"$work/language.txt" | tail -1)" "ok French"

# At 200 % (192 DPI, where Wine takes it from) the window is drawn at twice the artwork's size,
# every artwork pixel as a block of two by two, the text at twice its size; the monitor has room
# for it. The setting holds for the programs started after it.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f </dev/null >/dev/null 2>&1
mkfifo "$work/in2"
timeout 120 wine "$probe" window 500 <"$work/in2" >"$work/window2.txt" 2>&1 &
exec 3>"$work/in2"
wait_for_line "$work/window2.txt" '^ready'
window=$(find_window "^$title\$")
geometry=$(xwininfo -id "$window")
x=$(echo "$geometry" | sed -n 's/.*Absolute upper-left X: *//p')
y=$(echo "$geometry" | sed -n 's/.*Absolute upper-left Y: *//p')
check "at 200 %: the size" "$(echo "$geometry" | sed -n 's/.*Width: *//p')x$(echo "$geometry" | sed -n 's/.*Height: *//p')" "1064x962"
sleep 0.5
import -window root "$work/root.png"
check "at 200 %: the key colour is see-through" "$(pixel $((x + 4)) $((y + 4)))" "255,255,255"
check "at 200 %: the artwork's frame is drawn in whole pixels" \
  "$(pixel $((x + 6)) $((y + 480))) $(pixel $((x + 7)) $((y + 481)))" "168,130,63 168,130,63"
check "at 200 %: the artwork's middle is drawn" "$(pixel $((x + 532)) $((y + 480)))" "94,16,19"
echo quit >&3
exec 3>&-
wait
wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f </dev/null >/dev/null 2>&1

[ "$failures" -eq 0 ] || { echo "$failures window checks failed"; exit 1; }
echo "all window checks passed"
