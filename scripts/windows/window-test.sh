#!/usr/bin/env bash
# window-test.sh <linux-build-dir> <windows-build-dir>: the window of importador.exe under wine
# (tests/windows/WindowTest.cpp, built beside it), against the test world's servers started
# natively on the fixed ports 3306 and 3307 (run it through scripts/in-netns.sh). The Linux
# build's --once on the same world gives the log the window must show. Run twice: without a
# display (Qt's offscreen platform, or minimal where Qt was built without it), then under Xvfb
# with the Windows platform plugin on wine's display, where the window is also checked from
# outside. With SCREENSHOT_OUT set, the window's picture under wine is saved there.
set -euo pipefail
linux=$(cd "${1:?linux build dir}" && pwd)
windows=$(cd "${2:?windows build dir}" && pwd)
drive_exe=$windows/bin/importador-window-test.exe
[ -f "$drive_exe" ] || { echo "window-test.sh: no $drive_exe (Qt for Windows missing?)" >&2; exit 1; }
source "$(dirname "$0")/wine.sh"
wine_work importador-wine-window "wine window test"

# A free X display first: wine's explorer takes the display it starts with.
display=""
for n in $(seq 121 160); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

wine_boot

# The world, and its configuration for Windows in %APPDATA%.
source "$(dirname "$0")/world.sh"
start_world 300

sql 3306 "create table plimsa.window_before as select codprod from plimsa.cadprod"
reset_catalogue() {
  sql 3306 "delete from plimsa.cadprod where codprod not in (select codprod from plimsa.window_before)"
}

# What --once writes on this world, from the same start as each window run.
XDG_CONFIG_HOME="$work/linux" "$linux/importador" --once >"$work/once.out" 2>"$work/once.err" ||
  fail "--once on Linux: $(cat "$work/once.err")"
export IMPORTADOR_ONCE_LOG
IMPORTADOR_ONCE_LOG=$(winepath -w "$work/once.out" 2>/dev/null)

# Without a display: Qt's offscreen platform when Qt for Windows has it (it needs FreeType),
# else minimal with Windows' fonts.
headless=minimal:enable_fonts # Windows' own fonts
[ -f "$windows/bin/platforms/qoffscreen.dll" ] && headless=offscreen
reset_catalogue
QT_QPA_PLATFORM=$headless wine "$drive_exe" >"$work/headless.out" 2>&1 ||
  { cat "$work/headless.out"; fail "the window test with the $headless platform"; }
grep -q "PASSED.*3 tests" "$work/headless.out" || { cat "$work/headless.out"; fail "$headless: not all passed"; }

# Windows' own platform plugin on wine's X display; the window checked and pictured from outside.
reset_catalogue
mkdir "$work/shot"
IMPORTADOR_SHOT_DIR=$(winepath -w "$work/shot" 2>/dev/null) QT_QPA_PLATFORM=windows \
  wine "$drive_exe" >"$work/windows.out" 2>&1 &
drive=$!
for _ in $(seq 1500); do
  [ -f "$work/shot/ready" ] || ! kill -0 "$drive" 2>/dev/null && break
  sleep 0.2
done
[ -f "$work/shot/ready" ] || { cat "$work/windows.out"; fail "the run in the window did not end"; }
wid=$(xdotool search --name '^Form1$' 2>/dev/null | head -1 || true)
[ -n "$wid" ] || fail "no X window named Form1 on wine's display"
import -window "$wid" "$work/shot.png"
touch "$work/shot/taken"
set +e
wait "$drive"
status=$?
set -e
[ "$status" = 0 ] || { cat "$work/windows.out"; fail "the window test with the windows platform exited $status"; }
grep -q "PASSED.*3 tests" "$work/windows.out" || { cat "$work/windows.out"; fail "windows platform: not all passed"; }

# From outside: Importar painted as a glow button, text in the log box.
pixel() { convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
button=$(pixel 66 30)
IFS=, read -r r g b <<<"$button"
[ "$b" -gt 200 ] && [ "$b" -ge "$r" ] || fail "Importar is not painted as a glow button (pixel $button)"
dark=$(convert "$work/shot.png" -crop 540x170+4+195 -threshold 50% -format "%[fx:int(100000*(1-mean))]" info:)
[ "$dark" -gt 100 ] || fail "the log box shows no text"
if [ -n "${SCREENSHOT_OUT:-}" ]; then
  mkdir -p "$(dirname "$SCREENSHOT_OUT")"
  cp "$work/shot.png" "$SCREENSHOT_OUT"
fi

# The program itself opens the window when started without arguments.
wine "$windows/bin/importador.exe" >"$work/exe.out" 2>&1 &
pids+=($!)
wid=""
for _ in $(seq 300); do
  wid=$(xdotool search --name '^Form1$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.2
done
[ -n "$wid" ] || { cat "$work/exe.out"; fail "importador.exe without arguments opened no window"; }
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" -ge 564 ] && [ "$HEIGHT" -ge 369 ] || fail "importador.exe's window is ${WIDTH}x$HEIGHT"

echo "wine window test: $headless and windows platforms, $(wc -l <"$work/once.out") log lines equal to --once's"
echo "1 passed, 0 failed"
