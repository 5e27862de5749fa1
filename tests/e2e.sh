#!/usr/bin/env bash
# End to end, as an operator uses it: the real executable in a real X window (Xvfb), real
# servers on the fixed ports 3306 and 3307, a mouse click on Importar, then the catalogue and a
# screenshot are checked. With SCREENSHOT_OUT set, the window's picture is saved there.
# Usage: tests/e2e.sh <build-dir>
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
work=$(mktemp -d /tmp/importador-e2e-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "e2e: FAILED: $*" >&2; exit 1; }

for port in 3306 3307; do
  if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
    fail "port $port is taken; the end-to-end test needs it free (stop the MariaDB/MySQL server there)"
  fi
done

# A free X display.
display=""
for n in $(seq 91 120); do
  if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# The world: source, staging (3307) and catalogue (3306) servers, and the configuration.
mkfifo "$work/hold"
"$build/tests/support/importador-world" "$work/world" "$work/config/importador/importador.ini" 40 \
  <"$work/hold" >"$work/world.log" 2>&1 &
pids+=($!)
exec 4>"$work/hold" # keeps the world's stdin open until the end
for _ in $(seq 600); do grep -q ready "$work/world.log" && break; sleep 0.2; done
grep -q ready "$work/world.log" || { cat "$work/world.log"; fail "the demo world did not start"; }

export MYSQL_PWD=s3cr3t-test
sql() { mariadb -h127.0.0.1 -P"$1" -uroot -N -B -e "$2"; }
before=$(sql 3306 "select count(*) from plimsa.cadprod")

XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" "$build/importador" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --name '^Form1$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { cat "$work/app.log"; fail "the window did not appear"; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$wid")"
# Importar is 100x41 at 16,24 in the window.
xdotool mousemove $((X + 66)) $((Y + 44)) click 1

expected=""
for _ in $(seq 300); do
  if sql 3307 "select 1 from karvon.produtos6 limit 1" >/dev/null 2>&1; then
    expected=$(sql 3307 "select count(distinct COD_PRO) from (select COD_PRO from karvon.produtos0
      union all select COD_PRO from karvon.produtos1 union all select COD_PRO from karvon.produtos2
      union all select COD_PRO from karvon.produtos3 union all select COD_PRO from karvon.produtos4
      union all select COD_PRO from karvon.produtos5 union all select COD_PRO from karvon.produtos6) t")
    [ "$(sql 3306 "select count(*) from plimsa.cadprod")" = "$expected" ] && break
  fi
  sleep 0.2
done
after=$(sql 3306 "select count(*) from plimsa.cadprod")
[ -n "$expected" ] && [ "$after" = "$expected" ] ||
  fail "cadprod holds $after products, expected $expected (before the click: $before)"
[ "$after" -gt "$before" ] || fail "nothing was imported"
# The run ends in the window too: its title goes back to Form1 (during a run it shows progress).
title=""
for _ in $(seq 100); do
  title=$(xdotool getwindowname "$wid" 2>/dev/null || true)
  [ "$title" = "Form1" ] && break
  sleep 0.1
done
[ "$title" = "Form1" ] || fail "the window's title stayed '$title' after the run"
sleep 0.5

# The window as the operator sees it.
import -window "$wid" "$work/shot.png"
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

kill "$app"
wait "$app" 2>/dev/null || true
echo "e2e: cadprod went from $before to $after products through a click on Importar"
echo "1 passed, 0 failed"
