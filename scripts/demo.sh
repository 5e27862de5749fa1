#!/usr/bin/env bash
# Sets up and runs importador on a local demo world: installs the packages, builds, starts a
# source server with seven sample product tables, the staging server on 3307 and the catalogue
# server on 3306 (all under demo-world/), writes a private configuration, and opens the window.
# Press Importar to fill the catalogue. Closing the window stops the servers.
# The servers and the program run in a private network namespace of their own: the machine's
# own servers (a MariaDB on 3306, say) are neither met nor disturbed, and the window still shows
# on this display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ -z "${IMPORTADOR_NETNS:-}" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build
  status=0
  bash scripts/in-netns.sh bash "$0" "$@" || status=$?
  [ "$status" -ne 77 ] || echo "demo: not started: its servers use 3306/3307 only in a namespace of their own." >&2
  exit "$status"
fi

world="$root/demo-world"
rm -rf "$world"
mkdir -p "$world"
mkfifo "$world/hold"
"$root/build/tests/support/importador-world" "$world/servers" \
  "$world/config/importador/importador.ini" 300 <"$world/hold" >"$world/world.log" 2>&1 &
world_pid=$!
exec 4>"$world/hold"
stop() {
  exec 4>&- || true
  kill "$world_pid" 2>/dev/null || true
  wait "$world_pid" 2>/dev/null || true
  echo "demo: servers stopped"
}
trap stop EXIT
echo "demo: starting the servers..."
for _ in $(seq 600); do grep -q ready "$world/world.log" && break; sleep 0.2; done
grep -q ready "$world/world.log" || { cat "$world/world.log"; exit 1; }
echo "demo: ready. Sources under $world/servers/H, staging data under $world/servers/C."
echo "demo: press Importar in the window; close the window to end the demo."

runner=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display found; running under a virtual one (xvfb-run), nothing will be seen." >&2
  runner=(xvfb-run -a)
fi
XDG_CONFIG_HOME="$world/config" "${runner[@]}" "$root/build/importador"
