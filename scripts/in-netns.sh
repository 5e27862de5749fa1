#!/usr/bin/env bash
# Runs a command in a private network namespace of its own, with only a loopback interface, so
# that what it starts on the program's fixed ports 3306 and 3307 can neither meet nor disturb a
# server of this machine listening there. As root: unshare --net; as a regular user: a user
# namespace too (unshare -rn). Where neither is possible it runs nothing and exits 77 (the
# "skipped" status ctest is told about), saying why.
# Usage: scripts/in-netns.sh command [args...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

# Already inside one (nested calls): run the command as it is.
if [ -n "${IMPORTADOR_NETNS:-}" ]; then exec "$@"; fi

if [ "$(id -u)" -eq 0 ]; then flags=(--net); else flags=(--user --map-root-user --net); fi
why=$(unshare "${flags[@]}" -- true 2>&1) || {
  echo "SKIPPED: cannot make a private network namespace (unshare ${flags[*]}: ${why:-refused})." >&2
  echo "         This needs the fixed ports 3306/3307 and never takes the machine's own." >&2
  exit 77
}
export IMPORTADOR_NETNS=1
# Loopback is down in a new namespace; bring it up without needing iproute2.
exec unshare "${flags[@]}" -- bash -c '
  if command -v ip >/dev/null 2>&1; then ip link set lo up
  else python3 -c "
import fcntl, socket, struct
s = socket.socket(); req = struct.pack(\"16sH\", b\"lo\", 0)
flags = struct.unpack(\"16sH\", fcntl.ioctl(s, 0x8913, req))[1]
fcntl.ioctl(s, 0x8914, struct.pack(\"16sH\", b\"lo\", flags | 1))"
  fi
  exec "$@"' bash "$@"
