# Sourced by the Windows end-to-end scripts: start_world ROWS starts the test world natively
# (source, staging on 3307, catalogue on 3306) under "$work/Importação", kept until the caller
# ends, and writes its configuration for Windows into wine's %APPDATA% with the drives as
# Windows names of the same folders (wine's Z: is /). Needs $work, $linux and the array pids
# (wine.sh's wine_work) and a booted prefix; sets world and winconfig. sql PORT STATEMENT runs a
# statement as the world's root on one of its servers.
export MYSQL_PWD=s3cr3t-test
sql() { mariadb -h127.0.0.1 -P"$1" -uroot -N -B -e "$2"; }

start_world() {
  world=$work/Importação
  mkfifo "$work/hold"
  "$linux/tests/support/importador-world" "$world" "$work/linux/importador/importador.ini" "$1" \
    <"$work/hold" >"$work/world.log" 2>&1 &
  pids+=($!)
  exec 4>"$work/hold" # keeps the world's stdin open until the end
  for _ in $(seq 600); do grep -q ready "$work/world.log" && break; sleep 0.2; done
  grep -q ready "$work/world.log" || { cat "$work/world.log"; fail "the world did not start"; }

  winconfig=$(wine_folder APPDATA)/importador/importador.ini
  mkdir -p "$(dirname "$winconfig")"
  sed -E '/^[CH]=/{s#=/#=Z:/#;s#/#\\#g}' "$work/linux/importador/importador.ini" >"$winconfig"
  chmod 600 "$winconfig"
  grep -q '^H=Z:\\' "$winconfig" || fail "the drives were not rewritten: $(cat "$winconfig")"
}
