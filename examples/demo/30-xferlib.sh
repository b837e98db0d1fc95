#!/usr/bin/env bash
# Demo of the REXX FTP functions: starts a small pyftpdlib server on
# 127.0.0.1 (a free port, a temporary root, a random password, at most 60
# seconds of life), and runs 30-xferlib.rexx against it: log on, upload,
# list, download, compare, log off. Needs libxferlib.so on LD_LIBRARY_PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/xferlib-demo.XXXXXX")
server_pid=
cleanup() {
  touch "$work/stop"
  if [[ -n $server_pid ]]; then
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/root"
export XFERLIB_DEMO_PASSWORD
XFERLIB_DEMO_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')

/usr/bin/python3 - "$work" <<'PY' &
import logging, os, sys, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

work = sys.argv[1]
# The demo shows the REXX side; the server only speaks up about problems.
logging.basicConfig(level=logging.WARNING)
logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user("demo", os.environ["XFERLIB_DEMO_PASSWORD"], os.path.join(work, "root"),
                     perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPHandler.banner = "xferlib demo server ready."
server = FTPServer(("127.0.0.1", 0), FTPHandler)
with open(os.path.join(work, "port.new"), "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(os.path.join(work, "port.new"), os.path.join(work, "port"))
# Ends when the demo says so, or after a minute whatever happens.
deadline = time.monotonic() + 60
while time.monotonic() < deadline and not os.path.exists(os.path.join(work, "stop")):
    server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
server.close_all()
PY
server_pid=$!

for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  sleep 0.1
done
[[ -s $work/port ]] || { echo "the demo FTP server did not start" >&2; exit 1; }

cd "$here"
regina ./30-xferlib.rexx "127.0.0.1:$(cat "$work/port")" demo "$work"
