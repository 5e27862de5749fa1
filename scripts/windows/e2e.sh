#!/usr/bin/env bash
# The Windows importador.exe under wine against the test world's servers, started natively on the
# fixed ports 3306 and 3307 (run it through scripts/in-netns.sh): --check and --once exit as the
# Linux build does on the same world, --once fills cadprod exactly and writes the Linux build's
# log lines byte for byte, and a configuration others may read is refused through its ACL.
# Without Qt for Windows (no importador.exe) the run is the engine's own Windows program
# (importador-engine-run.exe), checked the same way; --check and the configuration need Qt.
# Servers start on the Linux side: wine cannot hand a Windows program a Linux process's exit.
# The drives are mapped into a folder named with "ç" and "ã".
# Usage: scripts/windows/e2e.sh <linux-build-dir> <windows-build-dir>
set -euo pipefail
linux=$(cd "${1:?linux build dir}" && pwd)
windows=$(cd "${2:?windows build dir}" && pwd)
exe=$windows/bin/importador.exe
full=1
[ -f "$exe" ] || full=0
source "$(dirname "$0")/wine.sh"
wine_work importador-wine-e2e "wine e2e"
[ -z "${IMPORTADOR_E2E_KEEP:-}" ] || trap - EXIT
wine_boot

# The world, and its configuration for Windows in %APPDATA%.
source "$(dirname "$0")/world.sh"
start_world 40

linux_run() { XDG_CONFIG_HOME="$work/linux" "$linux/importador" "$@"; }

if [ "$full" = 1 ]; then
# --check: everything in place on both.
set +e
wine "$exe" --check >"$work/check-win.out" 2>&1
check_win=$?
linux_run --check >"$work/check-linux.out" 2>&1
check_linux=$?
set -e
[ "$check_win" = "$check_linux" ] && [ "$check_win" = 0 ] ||
  fail "--check exited $check_win under wine, $check_linux on Linux: $(cat "$work/check-win.out")"
grep -qx "Everything a run needs is in place." "$work/check-win.out" ||
  fail "--check under wine said: $(cat "$work/check-win.out")"
fi

drive() { sed -n "s/^$1=//p" "$winconfig"; }
win_once() {
  if [ "$full" = 1 ]; then
    wine "$exe" --once
  else
    wine "$windows/bin/importador-engine-run.exe" "$(drive C)" "$(drive H)" "$MYSQL_PWD"
  fi
}

# --once under wine: cadprod exact.
sql 3306 "create table plimsa.e2e_before as select codprod from plimsa.cadprod"
before=$(sql 3306 "select count(*) from plimsa.cadprod")
set +e
win_once >"$work/once-win.out" 2>"$work/once-win.err"
once_win=$?
set -e
expected=$(sql 3307 "select count(distinct COD_PRO) from (select COD_PRO from karvon.produtos0
  union all select COD_PRO from karvon.produtos1 union all select COD_PRO from karvon.produtos2
  union all select COD_PRO from karvon.produtos3 union all select COD_PRO from karvon.produtos4
  union all select COD_PRO from karvon.produtos5 union all select COD_PRO from karvon.produtos6) t")
after=$(sql 3306 "select count(*) from plimsa.cadprod")
distinct=$(sql 3306 "select count(distinct codprod) from plimsa.cadprod")
[ "$once_win" = 0 ] || fail "--once under wine exited $once_win: $(cat "$work/once-win.err")"
[ "$after" = "$expected" ] && [ "$distinct" = "$after" ] ||
  fail "cadprod holds $after products ($distinct codes), expected $expected (before: $before)"
[ "$after" -gt "$before" ] || fail "nothing was imported"

# The Linux build on the same world: the catalogue as it was, the staged tables as a run leaves
# them. Same status, same lines.
sql 3306 "delete from plimsa.cadprod where codprod not in (select codprod from plimsa.e2e_before)"
set +e
linux_run --once >"$work/once-linux.out" 2>"$work/once-linux.err"
once_linux=$?
set -e
[ "$once_linux" = "$once_win" ] || fail "--once exited $once_linux on Linux, $once_win under wine"
cmp "$work/once-linux.out" "$work/once-win.out" ||
  fail "the log lines differ: $(diff "$work/once-linux.out" "$work/once-win.out" | head -5)"
lines=$(wc -l <"$work/once-win.out")

if [ "$full" = 0 ]; then
  echo "wine e2e (engine only, no Qt for Windows): a run with $lines log lines equal to Linux's; cadprod $before -> $after"
  echo "1 passed, 0 failed"
  exit 0
fi

# A configuration others may read (wine shows a file's mode as its ACL) is refused, unread.
chmod 644 "$winconfig"
set +e
wine "$exe" --once >"$work/shared.out" 2>"$work/shared.err"
shared=$?
set -e
[ "$shared" = 2 ] || fail "a shared configuration gave exit $shared: $(cat "$work/shared.err")"
grep -q "other users can read or change it; not using it. Run: icacls" "$work/shared.err" ||
  fail "a shared configuration was refused with: $(cat "$work/shared.err")"

echo "wine e2e: --check 0, --once 0 with $lines log lines equal to Linux's; cadprod $before -> $after; a shared configuration exits 2"
echo "1 passed, 0 failed"
