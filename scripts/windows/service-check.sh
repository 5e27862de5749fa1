#!/usr/bin/env bash
# The program's service host and stop path under wine's service manager: the probe program
# (importador-service-probe.exe: the service host and stop requests of importador.exe, no Qt)
# is registered, started, found running, stopped through the manager, and must have written
# "running" and "stopped" to %ProgramData%\importador\importador.log and exited 0.
# Usage: scripts/windows/service-check.sh <windows-build-dir>, with WINEPREFIX set.
set -euo pipefail
build=$(cd "${1:?windows build dir}" && pwd)
: "${WINEPREFIX:?a throwaway WINEPREFIX}"
fail() { echo "wine service: FAILED: $*" >&2; exit 1; }
# Without a persistent wineserver, wine ends the service with the last user program: start
# this prefix's server anew, persistent (nothing else of this prefix runs now).
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
state() { wine sc query importador-probe 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *\([0-9]\).*/\1/p'; }
programdata=$(wine cmd /c 'echo %ProgramData%' 2>/dev/null | tr -d '\r')
log=$(winepath -u "$programdata")/importador/importador.log
rm -f "$log"
wine sc create importador-probe binpath= "$(winepath -w "$build/bin/importador-service-probe.exe")" >/dev/null
trap 'wine sc delete importador-probe >/dev/null 2>&1 || true' EXIT
wine net start importador-probe >/dev/null
for _ in $(seq 50); do [ "$(state)" = 4 ] && break; sleep 0.1; done
[ "$(state)" = 4 ] || fail "the service is not running (state $(state))"
wine net stop importador-probe >/dev/null
for _ in $(seq 50); do [ "$(state)" = 1 ] && break; sleep 0.1; done
[ "$(state)" = 1 ] || fail "the service did not stop (state $(state))"
exit_code=$(wine sc query importador-probe | tr -d '\r' | sed -n 's/.*WIN32_EXIT_CODE *: *\([0-9]*\).*/\1/p')
[ "$exit_code" = 0 ] || fail "the service stopped with exit code $exit_code"
[ "$(cat "$log" 2>/dev/null)" = "$(printf 'running\nstopped')" ] ||
  fail "the service's log holds: $(cat "$log" 2>/dev/null)"
echo "wine service: started, running, stopped through the service manager's stop, exit 0"
