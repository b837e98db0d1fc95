#!/usr/bin/python3
# A pyftpdlib test server for the FTP tests (normally started through
# ftpserv.sh, which picks the interpreter that has the package).
#
#   pyftpd_server.py --root DIR --user NAME --password-file FILE
#                    --port-file FILE [--time-limit SECONDS] [--promiscuous]
#                    [--idle SECONDS] [--port PORT] [--max-rate BYTES]
#
# Listens on 127.0.0.1 only, on a port the kernel picks; writes that port to
# the port file once it accepts connections; ends by itself after the time
# limit, whatever the client does. The password is read from a file so it
# never shows on a command line.
import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password-file", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--time-limit", type=float, default=120.0)
    ap.add_argument("--promiscuous", action="store_true",
                    help="accept PORT/PASV peers other than the client (server-to-server copies)")
    ap.add_argument("--idle", type=float, default=None,
                    help="idle timeout of a session (default: the time limit, at least 5 s)")
    ap.add_argument("--port", type=int, default=0, help="port to listen on (default: one the kernel picks)")
    ap.add_argument("--max-rate", type=int, default=0,
                    help="bytes per second of each transfer, both ways (default: no limit)")
    args = ap.parse_args()

    with open(args.password_file) as f:
        password = f.read().strip()

    # Warnings only: pyftpdlib's info log would record every command.
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "pyftpdlib test server ready."
    Handler.permit_foreign_addresses = args.promiscuous
    Handler.timeout = args.idle if args.idle is not None else max(5, int(args.time_limit))
    if args.max_rate > 0:
        class Throttled(ThrottledDTPHandler):
            pass

        Throttled.read_limit = args.max_rate
        Throttled.write_limit = args.max_rate
        Handler.dtp_handler = Throttled

    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.max_cons = 64
    port = server.socket.getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, args.port_file)

    deadline = time.monotonic() + args.time_limit
    try:
        while time.monotonic() < deadline:
            server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
