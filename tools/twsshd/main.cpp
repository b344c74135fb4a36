// twsshd: the real test sshd of src/testing (OpenSSH on 127.0.0.1, its own
// host key, one machine account with a password) for the dashboard's
// browser tests, which run in Node and cannot use the C++ fixture.
//
//   twsshd
//
// Prints one JSON line once sshd listens:
//   {"port":N,"user":"...","password":"...","folder":"..."}
// or {"skip":"why"} when it cannot run here (not root, no sshd), and then
// obeys one command per line of standard input, answering "ok" or
// "failed" on a line of its own:
//   stop    ends the listener and every connection it serves
//   start   listens again on the same port with the same host key
// At the end of its input it stops sshd and removes its folder.
#include <iostream>
#include <string>

#include "testing/ssh_server.h"

namespace {

// A JSON string of text that has no control characters (paths, the
// account's name and its random letters-and-digits password).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main() {
  std::string why;
  std::unique_ptr<tarnwick::testing::TestSshServer> sshd =
      tarnwick::testing::TestSshServer::Start(&why);
  if (!sshd) {
    std::cout << "{\"skip\":" << Quoted(why) << "}" << std::endl;
    return 0;
  }
  std::cout << "{\"port\":" << sshd->Port() << ",\"user\":" << Quoted(sshd->User())
            << ",\"password\":" << Quoted(sshd->Password())
            << ",\"folder\":" << Quoted(sshd->Folder()) << "}" << std::endl;
  std::string command;
  while (std::getline(std::cin, command)) {
    bool ok = false;
    if (command == "stop") {
      sshd->Stop();
      ok = true;
    } else if (command == "start") {
      ok = sshd->Restart(false);
    }
    std::cout << (ok ? "ok" : "failed") << std::endl;
  }
  return 0;
}
