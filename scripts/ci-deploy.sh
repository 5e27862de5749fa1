#!/usr/bin/env bash
# CI, as root: the Debian package built, installed, checked and removed, and a deployment as
# Debian runs MariaDB: the staging server runs as an unprivileged user of its own over a data
# directory closed to others (0700), its karvon database being the package's setgid staging
# folder; the program, installed from the package, runs --check and then --once twice as the
# service's user with the unit's group and umask, each completing an import.
# Everything that listens does so in a private network namespace; nothing of the machine's own
# (servers, services, packages) is stopped or changed, and what the script adds it removes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
[ "$(id -u)" -eq 0 ] || { echo "ci-deploy: must run as root (it installs a package)"; exit 1; }
fail() { echo "ci-deploy: FAILED: $*" >&2; exit 1; }
trap 'echo "ci-deploy: FAILED at line $LINENO" >&2' ERR

if [ -z "${IMPORTADOR_NETNS:-}" ]; then
  if dpkg-query -W -f='${Status}' importador 2>/dev/null | grep -q 'ok installed'; then
    echo "ci-deploy: SKIPPED: a package importador is installed on this machine already; not touching it"
    exit 0
  fi
  # The package as an administrator gets it: no tests; configured without a prefix (so
  # /usr/local for cmake --install), which the package must not follow.
  rm -rf build-deb
  cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DIMPORTADOR_BENCH=OFF >/dev/null
  cmake --build build-deb
  (cd build-deb && cpack -G DEB >/dev/null)
  exec bash scripts/in-netns.sh bash "$0" "$@"
fi

deb=$(ls "$root"/build-deb/importador_*.deb)
echo "ci-deploy: package $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libmariadb3' || fail "the package does not declare libmariadb3"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the package does not declare Qt"
contents=$(dpkg-deb -c "$deb")
! grep -q 'usr/local' <<<"$contents" || fail "the package installs into /usr/local"
grep -q ' ./usr/bin/importador$' <<<"$contents" || fail "the package has no /usr/bin/importador"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/system/importador.service |
  grep -qx 'ExecStart=/usr/bin/importador --service' || fail "the unit does not run /usr/bin/importador"

work=/var/tmp/importador-deploy
dbuser=importador-ci-db
user_existed=0
getent passwd importador >/dev/null && user_existed=1
pids=()
pw=deploy-s3cret
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do while kill -0 "$p" 2>/dev/null; do sleep 0.1; done; done
  dpkg-query -W -f='${Status}' importador 2>/dev/null | grep -q 'ok installed' &&
    DEBIAN_FRONTEND=noninteractive apt-get purge -y importador >/dev/null 2>&1
  getent passwd "$dbuser" >/dev/null && userdel "$dbuser"
  [ "$user_existed" -eq 1 ] || { getent passwd importador >/dev/null && userdel importador; }
  getent group importador >/dev/null && [ "$user_existed" -eq 0 ] && groupdel importador 2>/dev/null
  rm -rf "$work" "$work.apt.log"
}
trap cleanup EXIT

# Install, as apt would: dependencies resolved from the declared ones.
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "$deb" >"$work.apt.log" 2>&1 ||
  { cat "$work.apt.log"; fail "apt-get install $deb"; }
rm -f "$work.apt.log"
[ "$(importador --version)" = "importador 1.0" ] || fail "importador --version: $(importador --version)"
unit=/lib/systemd/system/importador.service
[ -f "$unit" ] || fail "no unit at $unit"
[ -f /usr/share/applications/importador.desktop ] || fail "no desktop entry"
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
[ ! -e /etc/systemd/system/multi-user.target.wants/importador.service ] || fail "the service was enabled"
getent passwd importador >/dev/null || fail "no user importador"
home=/var/lib/importador
staging="$home/c/Arquivos de programas/MySQL/MySQL Server 6.0/data/karvon"
[ "$(stat -c '%a %U %G' "$staging")" = "2770 importador importador" ] ||
  fail "staging folder: $(stat -c '%a %U %G' "$staging")"
# The unit's user, group and umask, read from the unit itself.
grep -qx 'User=importador' "$unit" && grep -qx 'Group=importador' "$unit" &&
  grep -qx 'UMask=0007' "$unit" || fail "the unit's user, group or umask"
as_service() { # UMASK=... to run with another umask than the unit's
  setpriv --reuid=importador --regid=importador --init-groups \
    env -i HOME="$home" PATH=/usr/bin:/bin UMASK="${UMASK:-0007}" \
    bash -c 'umask "$UMASK"; cd; exec importador "$@"' importador "$@"
}

# The servers. Sources and catalogue: one throwaway server (root), its data directory standing
# for the sources' H drive folder. Staging: Debian's way, its own user over a 0700 directory.
mkdir -p "$work/run" "$work/H/wamp/bin/mysql"
src="$work/H/wamp/bin/mysql/mysql5.0.45/data"
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$dbuser"
stgdata="$work/staging-data"
mkdir -p "$stgdata" && chown "$dbuser:" "$stgdata" && chmod 700 "$stgdata"
chown "$dbuser:" "$work/run"
install_db() { # user datadir
  mariadb-install-db --no-defaults --user="$1" --datadir="$2" --tmpdir="$work/run" \
    --auth-root-authentication-method=normal >"$work/run/install-db.log" 2>&1 ||
    { cat "$work/run/install-db.log"; fail "mariadb-install-db for $2"; }
}
install_db root "$src"
install_db "$dbuser" "$stgdata"
chmod 700 "$stgdata"
# The staging database is the package's staging folder, linked into the server's directory.
ln -s "$staging" "$stgdata/karvon"

start() { # name user datadir port
  mariadbd --no-defaults --user="$2" --datadir="$3" --port="$4" --bind-address=127.0.0.1 \
    --socket="$work/run/$1.sock" --pid-file="$work/run/$1.pid" --log-error="$work/run/$1.err" \
    --tmpdir="$work/run" \
    --innodb-buffer-pool-size=32M --performance-schema=OFF &
  pids+=($!)
  for _ in $(seq 300); do
    for p in "" "-p$pw"; do
      mariadb --socket="$work/run/$1.sock" -uroot $p -e 'select 1' >/dev/null 2>&1 && return 0
    done
    sleep 0.1
  done
  cat "$work/run/$1.err"; fail "the $1 server did not start"
}
stop_staging() {
  kill "${pids[-1]}"; while kill -0 "${pids[-1]}" 2>/dev/null; do sleep 0.1; done
  unset 'pids[-1]'
}
sql() { mariadb --socket="$work/run/$1.sock" -uroot -p"$pw" -N -B -e "$2"; }
start catalog root "$src" 3306
mariadb --socket="$work/run/catalog.sock" -uroot -e "
  ALTER USER root@localhost IDENTIFIED BY '$pw';
  CREATE OR REPLACE USER root@'127.0.0.1' IDENTIFIED BY '$pw'; GRANT ALL ON *.* TO root@'127.0.0.1';
  CREATE DATABASE plimsa;
  CREATE TABLE plimsa.cadprod (codprod BIGINT NOT NULL PRIMARY KEY,
    descricao VARCHAR(120) NOT NULL DEFAULT '', descrresumida VARCHAR(120) NOT NULL DEFAULT '',
    und VARCHAR(10) NOT NULL DEFAULT '', pcompra DECIMAL(15,4) NOT NULL DEFAULT 0,
    punit DECIMAL(15,4) NOT NULL DEFAULT 0, nomenclaturamercosul VARCHAR(20) NOT NULL DEFAULT '',
    referencia VARCHAR(120) NOT NULL DEFAULT '') ENGINE=InnoDB DEFAULT CHARSET=latin1;"
for n in 0 1 2 3 4 5 6; do
  db=vuk00$n
  rows=""
  for i in $(seq 1 20); do
    code=$((1000 + n * 10 + i)) # neighbouring sources share codes
    rows+="${rows:+,}('$code','Produto $code','Prod $code','UN','1.234,5$n',12.5$n,'1905','Linha $n')"
  done
  sql catalog "CREATE DATABASE $db; CREATE TABLE $db.produtos (COD_PRO VARCHAR(20),
    NOM_PRO VARCHAR(120), NOMFISCAL VARCHAR(120), UN_PRO VARCHAR(10), COMPRA_PRO VARCHAR(30),
    VENDA_PRO DECIMAL(12,2), NCM VARCHAR(20), NOM_SUB VARCHAR(120)) ENGINE=MyISAM DEFAULT CHARSET=latin1;
    INSERT INTO $db.produtos VALUES $rows;"
done
sql catalog "FLUSH TABLES"
chmod 755 "$src" "$src"/vuk00*
chmod 644 "$src"/vuk00*/*
expected=$(sql catalog "SELECT COUNT(DISTINCT COD_PRO) FROM (SELECT COD_PRO FROM vuk000.produtos
  UNION ALL SELECT COD_PRO FROM vuk001.produtos UNION ALL SELECT COD_PRO FROM vuk002.produtos
  UNION ALL SELECT COD_PRO FROM vuk003.produtos UNION ALL SELECT COD_PRO FROM vuk004.produtos
  UNION ALL SELECT COD_PRO FROM vuk005.produtos UNION ALL SELECT COD_PRO FROM vuk006.produtos) t")

start staging "$dbuser" "$stgdata" 3307
mariadb --socket="$work/run/staging.sock" -uroot -e "
  ALTER USER root@localhost IDENTIFIED BY '$pw';
  CREATE OR REPLACE USER root@'127.0.0.1' IDENTIFIED BY '$pw'; GRANT ALL ON *.* TO root@'127.0.0.1';"
[ "$(stat -c '%a %U' "$stgdata")" = "700 $dbuser" ] || fail "staging data directory not private"

# The service's configuration, as the administrator's guide says to write it.
ini="$home/.config/importador/importador.ini"
install -o importador -g importador -m 600 /dev/null "$ini"
cat >"$ini" <<INI
[staging]
password=$pw
[catalog]
password=$pw
host=127.0.0.1
[drives]
C=$home/c
H=$work/H
INI

# Without the administrator's group step the server cannot open the copies: --check says so.
status=0
out=$(as_service --check) || status=$?
[ "$status" -eq 1 ] || fail "--check before the server's user was in group importador: $status: $out"
echo "ci-deploy: before the group step, --check said (exit 1): $out"

# The administrator's step: the staging server's user joins group importador (then restarts).
usermod -aG importador "$dbuser"
stop_staging
start staging "$dbuser" "$stgdata" 3307
sql staging "SHOW DATABASES" | grep -qx karvon || fail "the staging server does not see karvon"
# Copies private to importador (without the unit's umask) are refused by the server: said too.
status=0
out=$(UMASK=0077 as_service --check) || status=$?
[ "$status" -eq 1 ] && echo "$out" | grep -q "The staging server cannot open the copies importador makes" ||
  fail "--check with umask 0077: $status: $out"
echo "ci-deploy: with umask 0077, --check said (exit 1): $out"
out=$(as_service --check) || fail "--check: $out"
echo "ci-deploy: --check: $out"

for run in 1 2; do
  as_service --once >"$work/once$run.out" 2>"$work/once$run.err" ||
    { cat "$work/once$run.err"; fail "--once run $run failed"; }
  tail -1 "$work/once$run.out" | grep -q "^Total de Importados: " || fail "run $run logged no totals"
  got=$(sql catalog "SELECT COUNT(*) FROM plimsa.cadprod")
  [ "$got" = "$expected" ] || fail "after run $run cadprod holds $got products, expected $expected"
  for n in 0 1 2 3 4 5 6; do
    [ "$(sql staging "SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM karvon.produtos$n")" = \
      "$(sql catalog "SELECT GROUP_CONCAT(COD_PRO ORDER BY COD_PRO) FROM vuk00$n.produtos")" ] ||
      fail "run $run: produtos$n is not source $n"
  done
  echo "ci-deploy: --once run $run as importador (group importador, umask 0007): cadprod $got products"
done
# Nobody but the two users can read the staged copies.
perms=$(stat -c '%a %G' "$staging/produtos0.MYD")
[ "$perms" = "660 importador" ] || fail "a staged copy is $perms"

# Removed cleanly: program, unit, desktop entry and folder gone, nothing else left running.
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y importador >/dev/null
! command -v importador >/dev/null || fail "importador still installed"
[ ! -e "$unit" ] && [ ! -e /usr/share/applications/importador.desktop ] && [ ! -e "$home" ] ||
  fail "the package left files behind"
dpkg-query -W -f='${Status}' importador 2>/dev/null | grep -q 'ok installed' && fail "still installed"
echo "ci-deploy: package installed, verified, deployed, run twice and removed"
