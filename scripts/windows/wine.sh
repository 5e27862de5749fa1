# shellcheck shell=bash
# Sourced by the Windows test scripts: the throwaway wine prefix, its clean-up and the failure
# report they share, written once.
#   wine_work NAME LABEL  makes $work (/tmp/NAME-XXXXXX) with the prefix $work/wine exported as
#                         WINEPREFIX, and on exit ends the prefix's wineserver, the processes
#                         in the array pids and removes $work; fail then says "LABEL: FAILED".
#   wine_boot             boots the prefix (after DISPLAY is set, where wine needs one).
#   fail MESSAGE          says "LABEL: FAILED: MESSAGE" on stderr and exits 1.
#   wine_folder VARIABLE  the Linux path of a Windows folder variable (APPDATA, ProgramData, ...).
# A script that runs in a prefix made by its caller (service-check.sh) calls wine_label alone.

wine_label() { fail_label=$1; }

fail() {
  echo "${fail_label:?wine.sh: wine_work or wine_label first}: FAILED: $*" >&2
  exit 1
}

wine_cleanup() {
  wineserver -k 2>/dev/null || true
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

wine_work() {
  wine_label "$2"
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  pids=()
  trap wine_cleanup EXIT
  export WINEDEBUG=-all WINEPREFIX=$work/wine WINEDLLOVERRIDES="mscoree,mshtml="
}

wine_boot() { wineboot -i >/dev/null 2>&1; }

wine_folder() {
  winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null
}
