"""An SFTP test server on asyncssh, started by ftpserv.sh (kind asyncssh).

Listens on 127.0.0.1 only, serves STATEDIR/root to one virtual user
(STATEDIR/user, STATEDIR/password, keys in STATEDIR/authorized_keys, read
at each log-on) with the host keys STATEDIR/host_ed25519 and host_ecdsa,
and ends by itself after --time-limit seconds. The files are the real
ones: names are absolute paths of the machine, relative ones start at the
served root.
"""
import argparse
import asyncio
import os
import warnings

warnings.simplefilter("ignore")  # asyncssh 2.10 imports ciphers cryptography calls deprecated

import asyncssh  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--time-limit", type=float, default=120)
    args = ap.parse_args()
    state = args.state
    root = os.path.realpath(os.path.join(state, "root"))
    with open(os.path.join(state, "user")) as f:
        user = f.read().strip()
    with open(os.path.join(state, "password")) as f:
        password = f.read().strip()

    class Server(asyncssh.SSHServer):
        def begin_auth(self, username):
            return True

        def password_auth_supported(self):
            return True

        def validate_password(self, username, pw):
            return username == user and pw == password

        def public_key_auth_supported(self):
            return True

        def validate_public_key(self, username, key):
            if username != user:
                return False
            try:
                keys = asyncssh.read_authorized_keys(os.path.join(state, "authorized_keys"))
            except (OSError, ValueError):
                return False
            return keys.validate(key, "127.0.0.1", "127.0.0.1") is not None

    class RootedSFTP(asyncssh.SFTPServer):
        """Real paths; relative ones below the served root, the log-in
        folder. (Not confined: a listing stats its ".." entry too.)"""

        def map_path(self, path):
            return os.path.join(root.encode("utf-8", "surrogateescape"), path)

        def reverse_map_path(self, path):
            return path

    async def serve():
        server = await asyncssh.listen(
            "127.0.0.1",
            args.port,
            server_host_keys=[os.path.join(state, "host_ed25519"), os.path.join(state, "host_ecdsa")],
            server_factory=Server,
            sftp_factory=RootedSFTP,
            allow_scp=False,
            process_factory=None,
        )
        try:
            await asyncio.sleep(args.time_limit)
        finally:
            server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
