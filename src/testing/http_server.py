#!/usr/bin/python3
"""A real HTTP server for tests, on 127.0.0.1, with the answers a download
can meet. Prints "port N" once it listens; runs until killed.

  http_server.py ROOT [ADDRESS]

ADDRESS is where it listens (127.0.0.1 unless given: a test's own network
namespace may give another).

  /files/PATH        the file ROOT/PATH, with its length
  /nolength/PATH     the same without a length; the end of the body is
                     the end of the connection
  /status/CODE       that status with a short body
  /cut/N             declares 2*N bytes, sends N and hangs up
  /stall             declares 10000 bytes, sends 1000 and then nothing
                     until the client hangs up
  /redirect?to=URL   302 to URL
  /auth              200 with the text "authorization: " and the
                     Authorization header the request carried, or "none"
"""

import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = "."


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def body(self, code, data, length=True):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        if length:
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        if not length:
            self.close_connection = True

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        arg = parts[2] if len(parts) > 2 else ""
        if kind in ("files", "nolength"):
            path = os.path.join(ROOT, arg)
            if ".." in arg.split("/") or not os.path.isfile(path):
                return self.body(404, b"not found\n")
            with open(path, "rb") as f:
                return self.body(200, f.read(), kind == "files")
        if kind == "status":
            return self.body(int(arg), b"status\n")
        if kind == "cut":
            n = int(arg)
            self.send_response(200)
            self.send_header("Content-Length", str(2 * n))
            self.end_headers()
            self.wfile.write(b"x" * n)
            self.wfile.flush()
            self.close_connection = True
            return
        if kind == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "10000")
            self.end_headers()
            self.wfile.write(b"s" * 1000)
            self.wfile.flush()
            while self.connection.recv(4096):
                pass
            self.close_connection = True
            return
        if kind == "redirect":
            target = urllib.parse.parse_qs(url.query)["to"][0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "auth":
            header = self.headers.get("Authorization", "none")
            return self.body(200, ("authorization: %s\n" % header).encode())
        self.body(404, b"not found\n")


def main():
    global ROOT
    ROOT = sys.argv[1]
    address = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
    server = ThreadingHTTPServer((address, 0), Handler)
    server.daemon_threads = True
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
