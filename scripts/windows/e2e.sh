#!/usr/bin/env bash
# The Windows program under wine against the test world's servers, started natively on the
# fixed ports 3306 and 3307 (run it through scripts/in-netns.sh), typed at cmd's prompt as
# "importador" (the console twin importador.com): --version, --help, a usage error, --check and
# --once write their lines to the console and set %ERRORLEVEL% as the Linux build exits on the
# same world (0, 2, 1), --once fills cadprod exactly and writes the Linux build's log lines byte
# for byte, a configuration others may read is refused through its ACL, a refused password
# fails the run with the Linux build's error.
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

# At a prompt, "importador OPTIONS" (the console twin importador.com, found first through
# PATHEXT) under wine's cmd: prompt OUT ERR OPTIONS... writes the program's output to OUT and ERR
# and returns %ERRORLEVEL% as the batch file saw it after the program.
prompt() {
  local out=$1 err=$2 status
  shift 2
  rm -f "$work/errorlevel"
  printf '@echo off\r\nset PATH=%s;%%PATH%%\r\nimportador %%*\r\n>"%s" echo %%ERRORLEVEL%%\r\n' \
    "$(winepath -w "$windows/bin" 2>/dev/null)" "$(winepath -w "$work/errorlevel" 2>/dev/null)" \
    >"$work/prompt.bat"
  wine cmd /c "$(winepath -w "$work/prompt.bat" 2>/dev/null)" "$@" >"$out" 2>"$err" || true
  status=$(tr -d '\r ' <"$work/errorlevel" 2>/dev/null)
  [ -n "$status" ] || fail "cmd /c importador $*: no %ERRORLEVEL% written"
  return "$status"
}

if [ "$full" = 1 ]; then
# --version, --help and a usage error at the prompt: their lines on the console, their status in
# %ERRORLEVEL%, as on Linux.
set +e
prompt "$work/version.out" "$work/version.err" --version
version=$?
prompt "$work/help.out" "$work/help.err" --help
help=$?
prompt "$work/usage.out" "$work/usage.err" --no-such-option
usage=$?
set -e
[ "$version" = 0 ] && [ "$(cat "$work/version.out")" = "$(linux_run --version)" ] ||
  fail "importador --version at the prompt: $version, '$(cat "$work/version.out")'"
[ "$help" = 0 ] && [[ $(head -1 "$work/help.out") == "Usage: importador [--once"* ]] &&
  grep -q -- "--install-service" "$work/help.out" ||
  fail "importador --help at the prompt: $help, $(head -2 "$work/help.out")"
[ "$usage" = 2 ] && grep -q "unexpected argument '--no-such-option'" "$work/usage.err" ||
  fail "importador --no-such-option at the prompt: $usage, $(cat "$work/usage.err")"

# --check: everything in place on both.
set +e
prompt "$work/check-win.out" "$work/check-win.err" --check
check_win=$?
cat "$work/check-win.err" >>"$work/check-win.out"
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
    prompt /dev/stdout /dev/stderr --once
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
prompt "$work/shared.out" "$work/shared.err" --once
shared=$?
set -e
[ "$shared" = 2 ] || fail "a shared configuration gave exit $shared: $(cat "$work/shared.err")"
grep -q "other users can read or change it; not using it. Run: icacls" "$work/shared.err" ||
  fail "a shared configuration was refused with: $(cat "$work/shared.err")"

# A run that fails (the catalogue refuses its password): %ERRORLEVEL% 1, as on Linux.
chmod 600 "$winconfig"
wrong_password() { sed -i '/^\[catalog\]/,/^\[/ s/^password=.*/password=not-the-password/' "$1"; }
wrong_password "$winconfig"
wrong_password "$work/linux/importador/importador.ini"
set +e
prompt "$work/refused.out" "$work/refused.err" --once
refused=$?
linux_run --once >/dev/null 2>"$work/refused-linux.err"
refused_linux=$?
set -e
[ "$refused" = 1 ] && [ "$refused_linux" = 1 ] ||
  fail "a refused password gave %ERRORLEVEL% $refused (Linux: $refused_linux): $(cat "$work/refused.err")"
cmp -s "$work/refused.err" "$work/refused-linux.err" ||
  fail "the refused run's error differs: $(cat "$work/refused.err") / $(cat "$work/refused-linux.err")"

echo "wine e2e, at cmd's prompt (importador.com): --version, --help 0, a usage error 2; --check 0, --once 0 with $lines log lines equal to Linux's; cadprod $before -> $after; a shared configuration 2; a refused password 1 with Linux's error"
echo "1 passed, 0 failed"
