#!/usr/bin/python3
"""A real FTP server for tests: Debian's pyftpdlib on 127.0.0.1, one user
with a password and a home folder, passive data connections on 127.0.0.1.
Prints "port N" once it listens; runs until killed.

  ftp_server.py ROOT USER PASSWORD [--dots] [--slow] [--port N]

--dots makes every folder listing name the folder itself and its parent
too, as some servers do; --slow sends files at 256 KiB a second, so that a
download is seen on its way; --port listens on port N (a server started
again where a client knows it) instead of a free one."""

import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class DotsFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        if self.isdir(basedir):
            listing = [".", ".."] + list(listing)
        return super().format_list(basedir, listing, ignore_err)


def main():
    root, user, password = sys.argv[1:4]
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    if "--dots" in sys.argv[4:]:
        handler.abstracted_fs = DotsFS
    if "--slow" in sys.argv[4:]:
        ThrottledDTPHandler.write_limit = 256 * 1024
        handler.dtp_handler = ThrottledDTPHandler
    port = 0
    if "--port" in sys.argv[4:]:
        port = int(sys.argv[sys.argv.index("--port") + 1])
    server = FTPServer(("127.0.0.1", port), handler)
    print("port %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
