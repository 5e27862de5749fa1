#!/usr/bin/env bash
# The program's service setup, service host and stop path under wine's service manager: the
# probe program (importador-service-probe.exe: the service setup, service host and stop requests
# of importador.exe, no Qt) is installed with its --install-service (which registers its event
# source), started, found running, stopped through the manager, and must have written
# "running", reported an error to the event log and written "stopped" to
# %ProgramData%\importador\importador.log and exited 0; started again, --remove-service stops it
# and removes it and its event source.
# Usage: scripts/windows/service-check.sh <windows-build-dir>, with WINEPREFIX set.
set -euo pipefail
build=$(cd "${1:?windows build dir}" && pwd)
: "${WINEPREFIX:?a throwaway WINEPREFIX}"
source "$(dirname "$0")/wine.sh"
wine_label "wine service"
# Without a persistent wineserver, wine ends the service with the last user program: start
# this prefix's server anew, persistent (nothing else of this prefix runs now).
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
probe=$build/bin/importador-service-probe.exe
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\importador-probe'
state() { wine sc query importador-probe 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *\([0-9]\).*/\1/p'; }
wait_state() {
  for _ in $(seq 100); do [ "$(state)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
log=$(wine_folder ProgramData)/importador/importador.log
rm -f "$log"
wine "$probe" --remove-service >/dev/null 2>&1 || true
out=$(wine "$probe" --install-service LocalSystem 2>&1 | tr -d '\r') ||
  fail "--install-service: $out"
trap 'wine "$probe" --remove-service >/dev/null 2>&1 || true' EXIT
grep -q "The service importador-probe is installed: \".*importador-service-probe.exe\" --service, as LocalSystem" <<<"$out" ||
  fail "--install-service said: $out"
wine reg query "$source_key" /v EventMessageFile 2>/dev/null | tr -d '\r' |
  grep -q 'importador-service-probe.exe' || fail "no event source importador-probe registered"
again=$(wine "$probe" --install-service LocalSystem 2>&1 | tr -d '\r') && fail "installed twice"
grep -q "exists already: remove it first with importador --remove-service" <<<"$again" ||
  fail "a second --install-service said: $again"
wine net start importador-probe >/dev/null
wait_state 4 || fail "the service is not running (state $(state))"
wine net stop importador-probe >/dev/null
wait_state 1 || fail "the service did not stop (state $(state))"
exit_code=$(wine sc query importador-probe | tr -d '\r' | sed -n 's/.*WIN32_EXIT_CODE *: *\([0-9]*\).*/\1/p')
[ "$exit_code" = 0 ] || fail "the service stopped with exit code $exit_code"
[ "$(cat "$log" 2>/dev/null)" = "$(printf 'running\nerror reported to the event log\nstopped')" ] ||
  fail "the service's log holds: $(cat "$log" 2>/dev/null)"
# Removing a running service stops it first.
wine net start importador-probe >/dev/null
wait_state 4 || fail "the service did not start again (state $(state))"
removed=$(wine "$probe" --remove-service 2>&1 | tr -d '\r') || fail "--remove-service: $removed"
grep -q "Stopping the service importador-probe" <<<"$removed" || fail "not stopped first: $removed"
grep -q "The service importador-probe is removed." <<<"$removed" || fail "--remove-service said: $removed"
[ -z "$(state)" ] || fail "the service is still there (state $(state))"
wine reg query "$source_key" >/dev/null 2>&1 && fail "the event source is still registered"
[ "$(tail -n 1 "$log")" = stopped ] || fail "the removed service's last line: $(tail -n 1 "$log")"
trap - EXIT
echo "wine service: installed by --install-service (event source registered), started, running, stopped through the service manager's stop, exit 0; removed running by --remove-service (stopped first, event source gone)"
