#!/usr/bin/env python3
"""An FTP-over-TLS server (implicit TLS) for the ends of TLS downloads.

For the tests of a TLS transfer that breaks off: on RETR it announces SIZE
bytes, sends CUT of them over a TLS data connection and then closes the
socket without a TLS close_notify, as a dropped connection or an attacker
cutting the stream would. Its control connection then still claims success
("226"), so only the missing close_notify shows that the file is incomplete.
With --close-notify it ends the data connection properly instead. With
--tls-before-reply it runs the data connection's TLS handshake before its
150 reply (vsftpd and proftpd send the 150 first). RETR of "missing" is
refused with 550 without a data connection.

  tls_cut_server.py --cert BASE --port-file FILE --log FILE --size SIZE --cut CUT
                    [--close-notify] [--tls-before-reply] [--time-limit SECONDS]

Listens on 127.0.0.1 on a free port (written to --port-file), serves
sessions one after the other, records every command line it reads in --log
(the password too: it is a test's own), and ends after --time-limit seconds.
"""
import argparse
import os
import socket
import ssl
import time


def serve(args, ctx, conn, log):
    tls = ctx.wrap_socket(conn, server_side=True)
    tls.settimeout(5)
    data_listener = None
    reader = tls.makefile("rb")

    def reply(line):
        tls.sendall(line.encode() + b"\r\n")

    reply("220 cut server ready.")
    while True:
        raw = reader.readline(4096)
        if not raw:
            break
        line = raw.decode("latin-1").rstrip("\r\n")
        log.write(line + "\n")
        log.flush()
        verb = line.split(" ", 1)[0].upper()
        if verb == "USER":
            reply("331 Password please.")
        elif verb == "PASS":
            reply("230 Logged in.")
        elif verb in ("PBSZ", "PROT", "TYPE"):
            reply("200 OK.")
        elif verb == "EPSV":
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            data_listener.settimeout(5)
            reply("229 Entering Extended Passive Mode (|||%d|)" % data_listener.getsockname()[1])
        elif verb == "RETR" and line.endswith(" missing"):
            reply("550 No such file.")
        elif verb == "RETR" and data_listener is not None:
            if not args.tls_before_reply:
                reply("150 Opening BINARY mode data connection (%d bytes)." % args.size)
            data, _ = data_listener.accept()
            data_listener.close()
            data_listener = None
            data.settimeout(5)
            dtls = ctx.wrap_socket(data, server_side=True)
            dtls.settimeout(5)
            if args.tls_before_reply:
                reply("150 Opening BINARY mode data connection (%d bytes)." % args.size)
            chunk = bytes(range(256)) * 256
            left = args.cut
            while left > 0:
                n = min(left, len(chunk))
                dtls.sendall(chunk[:n])
                left -= n
            if args.close_notify:
                try:
                    dtls.unwrap().close()
                except (OSError, ssl.SSLError):
                    dtls.close()
            else:
                # No unwrap(): the socket closes without close_notify.
                dtls.close()
            reply("226 Transfer complete.")
        elif verb == "QUIT":
            reply("221 Bye.")
            break
        else:
            reply("502 Not here.")
    tls.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--size", type=int, required=True)
    p.add_argument("--cut", type=int, required=True)
    p.add_argument("--close-notify", action="store_true")
    p.add_argument("--tls-before-reply", action="store_true")
    p.add_argument("--time-limit", type=float, default=30)
    args = p.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert + ".pem", args.cert + ".key")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    deadline = time.monotonic() + args.time_limit
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(tmp, args.port_file)
    with open(args.log, "a") as log:
        while time.monotonic() < deadline:
            listener.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                break
            try:
                serve(args, ctx, conn, log)
            except (OSError, ssl.SSLError) as e:
                log.write("# session ended: %s\n" % e)
                log.flush()


if __name__ == "__main__":
    main()
