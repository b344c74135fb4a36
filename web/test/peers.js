// Real servers for the browser tests of remote sources, all on 127.0.0.1:
// the test sshd through tools/twsshd (OpenSSH with a machine account; root
// only) and the FTP server of src/testing (pyftpdlib). Each runs as a child
// process that says where it listens on its first line of output; a test
// stops and starts them to make the failures a user meets.
//
//   const sshd = await Sshd.start();     // null when it cannot run here
//   await sshd.command("stop");          // every connection ends
//   await sshd.command("start");         // same port, same host key
//   const ftp = await FtpServer.start(root, "reader", "pw", { slow: true });
//   await ftp.stop(); await ftp.start(); // same port
//   sshd.close(); ftp.close();           // in after()
"use strict";

const childProcess = require("node:child_process");
const path = require("node:path");
const { repoRoot } = require("./harness");

// How long a server may take to start or to answer a command.
const kPeerWaitMs = 20000;

const twsshdPath = process.env.TARNWICK_TWSSHD || path.join(repoRoot, "build/asan/tools/twsshd");

// A child process read line by line; next() resolves with its next line.
class LineChild {
  constructor(command, args) {
    this.child = childProcess.spawn(command, args, { stdio: ["pipe", "pipe", "pipe"] });
    this.lines = [];
    this.waiting = [];
    this.stderr = "";
    this.ended = false;
    let partial = "";
    this.child.stdout.setEncoding("utf8");
    this.child.stdout.on("data", (text) => {
      partial += text;
      for (let at = partial.indexOf("\n"); at >= 0; at = partial.indexOf("\n")) {
        this.lines.push(partial.slice(0, at));
        partial = partial.slice(at + 1);
      }
      this.wake();
    });
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (text) => (this.stderr += text));
    this.child.on("exit", () => {
      this.ended = true;
      this.wake();
    });
    live.add(this.child);
    this.child.on("exit", () => live.delete(this.child));
  }

  wake() {
    for (const waiter of this.waiting.splice(0)) waiter();
  }

  async next(what) {
    const until = Date.now() + kPeerWaitMs;
    while (this.lines.length === 0) {
      if (this.ended) throw new Error(what + ": the process ended\n" + this.stderr);
      if (Date.now() > until) throw new Error(what + ": no answer\n" + this.stderr);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, Math.max(0, until - Date.now()));
        this.waiting.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    return this.lines.shift();
  }

  kill() {
    if (!this.ended) this.child.kill("SIGKILL");
    return new Promise((resolve) => (this.ended ? resolve() : this.child.on("exit", resolve)));
  }
}

// Children still running when the test process ends are killed.
const live = new Set();
process.on("exit", () => {
  for (const child of live) child.kill("SIGKILL");
});

class Sshd {
  // The running sshd, or {skip: why} when it cannot run on this machine.
  static async start() {
    const child = new LineChild(twsshdPath, []);
    const first = JSON.parse(await child.next("twsshd"));
    if (first.skip) {
      await child.kill();
      return { skip: first.skip };
    }
    return Object.assign(new Sshd(child), first);
  }

  constructor(child) {
    this.child = child;
  }

  // "stop" or "start"; fails unless twsshd answers "ok".
  async command(name) {
    this.child.child.stdin.write(name + "\n");
    const answer = await this.child.next("twsshd " + name);
    if (answer !== "ok") throw new Error("twsshd " + name + ": " + answer + "\n" + this.child.stderr);
  }

  // Ends sshd and removes its folder (twsshd does both at the end of its input).
  async close() {
    this.child.child.stdin.end();
    await new Promise((resolve) => (this.child.ended ? resolve() : this.child.child.on("exit", resolve)));
  }
}

class FtpServer {
  // pyftpdlib serving root to one user; slow: 256 KiB a second.
  static async start(root, user, password, { slow = false } = {}) {
    const server = new FtpServer(root, user, password, slow);
    await server.start();
    return server;
  }

  constructor(root, user, password, slow) {
    this.args = [path.join(repoRoot, "src/testing/ftp_server.py"), root, user, password];
    if (slow) this.args.push("--slow");
    this.port = 0;
    this.child = null;
  }

  // Starts the server, on the port it had before when it had one.
  async start() {
    const args = this.port ? this.args.concat(["--port", String(this.port)]) : this.args;
    this.child = new LineChild("/usr/bin/python3", args);
    const first = await this.child.next("ftp_server.py");
    const match = /^port (\d+)$/.exec(first);
    if (!match) throw new Error("ftp_server.py: " + first + "\n" + this.child.stderr);
    this.port = Number(match[1]);
  }

  // Ends the server and every connection it serves: its port refuses.
  async stop() {
    if (this.child) await this.child.kill();
    this.child = null;
  }

  close() {
    return this.stop();
  }
}

module.exports = { Sshd, FtpServer };
