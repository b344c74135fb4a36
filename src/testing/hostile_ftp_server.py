#!/usr/bin/python3
"""An FTP server for tests that answers every folder listing with more than
a client should keep, on 127.0.0.1. Prints "port N" once it listens, then
"data connection closed" each time a client hangs up on a listing before
it ended. Runs until killed.

  hostile_ftp_server.py endless      LIST never ends: line after line of
                                     long file names
  hostile_ftp_server.py many N       LIST names N files, then ends

Any user and password log in; passive data connections only."""

import socket
import sys
import threading

MODE = sys.argv[1]
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 0


def say(text):
    print(text, flush=True)


def listing_lines():
    i = 0
    while MODE == "endless" or i < COUNT:
        name = "f%08d.log" % i if MODE == "many" else ("endless-%010d-" % i) + "x" * 4000 + ".log"
        yield ("-rw-r--r--    1 ftp      ftp          120 Jan 04 03:00 %s\r\n" % name).encode()
        i += 1


def serve(control):
    f = control.makefile("rwb", buffering=0)

    def reply(text):
        f.write((text + "\r\n").encode())

    reply("220 hostile")
    passive = None
    while True:
        line = f.readline()
        if not line:
            return
        command = line.decode("latin-1").strip()
        verb = command.split(" ", 1)[0].upper()
        if verb == "USER":
            reply("331 password please")
        elif verb == "PASS":
            reply("230 logged in")
        elif verb == "PWD":
            reply('257 "/" is the folder')
        elif verb in ("CWD", "TYPE", "MODE", "STRU"):
            reply("250 ok" if verb == "CWD" else "200 ok")
        elif verb in ("EPSV", "PASV"):
            passive = socket.socket()
            passive.bind(("127.0.0.1", 0))
            passive.listen(1)
            port = passive.getsockname()[1]
            if verb == "EPSV":
                reply("229 Entering Extended Passive Mode (|||%d|)" % port)
            else:
                reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 255))
        elif verb in ("LIST", "NLST"):
            if passive is None:
                reply("425 no data connection")
                continue
            reply("150 here it comes")
            data, _ = passive.accept()
            passive.close()
            passive = None
            try:
                for chunk in listing_lines():
                    data.sendall(chunk)
                data.close()
                reply("226 done")
            except OSError:
                data.close()
                say("data connection closed")
        elif verb == "QUIT":
            reply("221 bye")
            return
        else:
            reply("502 not here")


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    say("port %d" % server.getsockname()[1])
    while True:
        control, _ = server.accept()
        threading.Thread(target=serve, args=(control,), daemon=True).start()


if __name__ == "__main__":
    main()
