#!/usr/bin/env bash
# window-test.sh <linux-build-dir> <windows-build-dir>: the window of importador.exe under wine
# (tests/windows/WindowTest.cpp, built beside it), against the test world's servers started
# natively on the fixed ports 3306 and 3307 (run it through scripts/in-netns.sh). The Linux
# build's --once on the same world gives the log the window must show. Run twice: without a
# display (Qt's offscreen platform, or minimal where Qt was built without it), then under Xvfb
# with the Windows platform plugin on wine's display, where the window is also checked from
# outside. The first of the window test's cases is the setup dialog of a first start: the file it
# saves (importador.ini.setup beside the world's) is then checked by importador.com --check.
# importador.exe, started as Explorer starts a program, opens its window and no console.
# With SCREENSHOT_OUT and SCREENSHOT_SETUP_OUT set, the window's and the setup dialog's pictures
# under wine are saved there.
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

# The setup dialog writes no [drives]: Windows' own C: and H: must hold the world's folders.
# H: is the world's H folder; its C folder's contents appear in wine's C: drive.
world_drive() { sed -n "s/^$1=//p" "$work/linux/importador/importador.ini"; }
ln -s "$(world_drive H)" "$WINEPREFIX/dosdevices/h:"
for entry in "$(world_drive C)"/*; do
  [ ! -e "$WINEPREFIX/drive_c/$(basename "$entry")" ] || fail "wine's C: has $(basename "$entry") already"
  ln -s "$entry" "$WINEPREFIX/drive_c/$(basename "$entry")"
done

# The file the setup dialog saved: importador.com --check accepts it in the world's place.
check_setup_file() { # the window test's output
  [ -f "$winconfig.setup" ] || fail "the setup dialog saved no file"
  mv "$winconfig" "$work/world.ini"
  cp -p "$winconfig.setup" "$winconfig"
  set +e
  wine "$windows/bin/importador.com" --check >"$work/setup-check.out" 2>&1
  local status=$?
  set -e
  mv "$work/world.ini" "$winconfig"
  [ "$status" = 0 ] || fail "--check with the setup's file exited $status: $(cat "$work/setup-check.out")"
  grep -qx "Everything a run needs is in place." <(tr -d '\r' <"$work/setup-check.out") ||
    fail "--check with the setup's file said: $(cat "$work/setup-check.out")"
  # The ACL as the test read it back through the system (under wine: made from the Unix mode).
  acl=$(sed -n "s/^setup's file: //p" "$1" | tr -d '\r')
  [ -n "$acl" ] || fail "the window test read no ACL of the setup's file"
  rm "$winconfig.setup"
}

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
grep -q "PASSED.*4 tests" "$work/headless.out" || { cat "$work/headless.out"; fail "$headless: not all passed"; }
check_setup_file "$work/headless.out"

# Windows' own platform plugin on wine's X display; the window checked and pictured from outside.
reset_catalogue
mkdir "$work/shot"
IMPORTADOR_SHOT_DIR=$(winepath -w "$work/shot" 2>/dev/null) QT_QPA_PLATFORM=windows \
  wine "$drive_exe" >"$work/windows.out" 2>&1 &
drive=$!
# The setup dialog first, then the window after its run: each waits with NAME-ready (or ready)
# written until its picture is taken. shoot NAME WINDOW-NAME STEPS PICTURE WHAT
shoot() {
  local ready=$work/shot/${1:+$1-}ready _ wid
  for _ in $(seq "$3"); do
    [ -f "$ready" ] || ! kill -0 "$drive" 2>/dev/null && break
    sleep 0.2
  done
  [ -f "$ready" ] || { cat "$work/windows.out"; fail "$5 did not show"; }
  wid=$(xdotool search --name "$2" 2>/dev/null | head -1 || true)
  [ -n "$wid" ] || fail "no X window named $2 on wine's display"
  import -window "$wid" "$4"
  touch "$work/shot/${1:+$1-}taken"
}
shoot setup '^importador - configura' 600 "$work/setup.png" "the setup dialog"
shoot "" '^Form1$' 1500 "$work/shot.png" "the run's end in the window"
set +e
wait "$drive"
status=$?
set -e
[ "$status" = 0 ] || { cat "$work/windows.out"; fail "the window test with the windows platform exited $status"; }
grep -q "PASSED.*4 tests" "$work/windows.out" || { cat "$work/windows.out"; fail "windows platform: not all passed"; }
check_setup_file "$work/windows.out"

# From outside: Importar painted as a glow button, text in the log box.
pixel() { convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
button=$(pixel 66 30)
IFS=, read -r r g b <<<"$button"
[ "$b" -gt 200 ] && [ "$b" -ge "$r" ] || fail "Importar is not painted as a glow button (pixel $button)"
dark=$(convert "$work/shot.png" -crop 540x170+4+195 -threshold 50% -format "%[fx:int(100000*(1-mean))]" info:)
[ "$dark" -gt 100 ] || fail "the log box shows no text"
# The dialog's fields and buttons are painted (not one blank colour).
colours=$(convert "$work/setup.png" -colors 16 -unique-colors -format "%w" info:)
[ "$colours" -ge 4 ] || fail "the setup dialog's picture has $colours colours"
if [ -n "${SCREENSHOT_OUT:-}" ]; then
  mkdir -p "$(dirname "$SCREENSHOT_OUT")"
  cp "$work/shot.png" "$SCREENSHOT_OUT"
fi
if [ -n "${SCREENSHOT_SETUP_OUT:-}" ]; then
  mkdir -p "$(dirname "$SCREENSHOT_SETUP_OUT")"
  cp "$work/setup.png" "$SCREENSHOT_SETUP_OUT"
fi

# The consoles of this prefix: wine's conhost.exe processes and their windows.
consoles() {
  local pid n=0
  for pid in $(pgrep -f 'conhost\.exe' || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && n=$((n + 1))
  done
  echo "$n"
}
window_of() { # pattern: the first X window so named, waited for
  local wid="" _
  for _ in $(seq 300); do
    wid=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
  done
  echo "$wid"
}
# importador.exe started as Explorer and the Start menu start a program (start: ShellExecute):
# its window opens and no console is made for it. importador.com started so, for contrast, gets
# one: a console host and its window, named after the program.
[ "$(consoles)" = 0 ] || fail "a console before the program starts"
wine start /unix "$windows/bin/importador.exe" >"$work/exe.out" 2>&1
wid=$(window_of '^Form1$')
[ -n "$wid" ] || { cat "$work/exe.out"; fail "importador.exe without arguments opened no window"; }
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" -ge 564 ] && [ "$HEIGHT" -ge 369 ] || fail "importador.exe's window is ${WIDTH}x$HEIGHT"
sleep 2
[ "$(consoles)" = 0 ] || fail "importador.exe was given a console (a conhost.exe runs)"
[ -z "$(xdotool search --name 'importador\.exe$' 2>/dev/null || true)" ] ||
  fail "a console window of importador.exe is open"
wine start /unix "$windows/bin/importador.com" >"$work/com.out" 2>&1
[ -n "$(window_of 'importador\.com$')" ] || fail "importador.com got no console window"
[ "$(consoles)" -ge 1 ] || fail "importador.com got no console host"

echo "wine window test: $headless and windows platforms, $(wc -l <"$work/once.out") log lines equal to --once's; the setup dialog's file accepted by importador.com --check, its ACL read back: $acl; importador.exe started by start opened its window and no console (importador.com got one)"
echo "1 passed, 0 failed"
