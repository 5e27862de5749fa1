#!/usr/bin/env bash
# Remakes docs/screenshot-setup.png: the first start's setup dialog of the real program under
# Xvfb, with no configuration file (an empty configuration folder of its own), filled in as an
# operator would type it. Nothing is saved; the program is ended by its pid.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null && cmake --build build --target importador >/dev/null
work=$(mktemp -d /tmp/importador-setupshot-XXXXXX)
display=:$((90 + RANDOM % 100))
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$work/c" "$work/h"
XDG_CONFIG_HOME=$work/config HOME=$work QT_QPA_PLATFORM=xcb build/importador >"$work/out.log" 2>&1 &
pids+=($!)
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --name '^importador - configura' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "no setup dialog" >&2; cat "$work/out.log" >&2; exit 1; }
xdotool windowfocus --sync "$wid" 2>/dev/null || true
# Focus starts in the staging password; Tab goes through the entries in order.
type_tab() { xdotool type --delay 5 "$1"; xdotool key Tab; }
type_tab "segredo"
xdotool key ctrl+a; type_tab "192.168.0.10"
type_tab "outro-segredo"
xdotool key Tab
type_tab "$work/c"; xdotool key Tab
# A folder that is not there: the reader's own message shows under the entries.
type_tab "/mnt/h"
sleep 1
import -window "$wid" "$work/shot.png"
cp "$work/shot.png" docs/screenshot-setup.png
echo "docs/screenshot-setup.png"
