#!/usr/bin/env bash
# Runs a command while something else listens on the program's fixed ports 3306 and 3307, as on
# a machine with its own MariaDB: a plain TCP listener started here (or what listens there
# already). The command must pass, and afterwards the same listeners must still be there:
# proof that the tests neither need those ports nor stop what holds them.
# Usage: scripts/with-ports-held.sh command [args...]
set -euo pipefail
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

holder=""
ports=()
for port in 3306 3307; do
  if listening "$port"; then
    echo "with-ports-held: port $port is held already by something of this machine"
  else
    ports+=("$port")
  fi
done
if ((${#ports[@]})); then
  python3 - "${ports[@]}" <<'PY' &
import socket, sys, time
held = []
for port in sys.argv[1:]:
    s = socket.socket()
    s.bind(("127.0.0.1", int(port)))
    s.listen(16)
    held.append(s)
while True:
    time.sleep(3600)
PY
  holder=$!
  trap 'kill "$holder" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do listening "${ports[-1]}" && break; sleep 0.1; done
  echo "with-ports-held: a plain listener (pid $holder) holds ${ports[*]}"
fi
for port in 3306 3307; do listening "$port" || { echo "with-ports-held: $port not held" >&2; exit 1; }; done

status=0
"$@" || status=$?

for port in 3306 3307; do
  if ! listening "$port"; then
    echo "with-ports-held: FAILED: what listened on $port is gone" >&2
    exit 1
  fi
done
if [ -n "$holder" ] && ! kill -0 "$holder" 2>/dev/null; then
  echo "with-ports-held: FAILED: the listener (pid $holder) was stopped" >&2
  exit 1
fi
echo "with-ports-held: 3306 and 3307 are still held as before"
exit "$status"
