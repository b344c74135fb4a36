// Real FTP and HTTP servers for tests, on 127.0.0.1 and a free port: the
// Python scripts beside this header, run with the system python3
// (install-deps installs pyftpdlib). Each server lives as long as its
// object.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace tarnwick::testing {

class PythonServer {
 public:
  // Starts src/testing/<script> with args and waits for its "port N" line.
  PythonServer(const std::string& script, std::vector<std::string> args) {
    const char* sourceDir = std::getenv("TARNWICK_SOURCE_DIR");
    std::vector<std::string> command{
        "/usr/bin/python3", std::string(sourceDir ? sourceDir : ".") + "/src/testing/" + script};
    for (std::string& arg : args) command.push_back(std::move(arg));
    process_ = std::make_unique<Subprocess>(std::move(command));
    if (!process_->WaitForStdout("\n")) {
      throw std::runtime_error(script + " did not start: " + process_->Stderr());
    }
    const std::string& out = process_->Stdout();
    size_t at = out.find("port ");
    if (at == std::string::npos)
      throw std::runtime_error(script + " did not start: " + process_->Stderr());
    port_ = std::atoi(out.c_str() + at + 5);
  }
  int Port() const { return port_; }
  // Waits until the server has printed text; whether it did in time.
  bool WaitForOutput(const std::string& text) { return process_->WaitForStdout(text); }

 private:
  std::unique_ptr<Subprocess> process_;
  int port_ = 0;
};

// pyftpdlib serving root to one user. dots: folder listings also name "."
// and ".."; slow: files go out at 256 KiB a second.
class FtpServer : public PythonServer {
 public:
  FtpServer(const std::string& root, const std::string& user, const std::string& password,
            bool dots = false, bool slow = false)
      : PythonServer("ftp_server.py", Args(root, user, password, dots, slow)) {}

 private:
  static std::vector<std::string> Args(const std::string& root, const std::string& user,
                                       const std::string& password, bool dots, bool slow) {
    std::vector<std::string> args{root, user, password};
    if (dots) args.push_back("--dots");
    if (slow) args.push_back("--slow");
    return args;
  }
};

// The FTP server of hostile_ftp_server.py: every listing is endless, or
// names entries files. It prints "data connection closed" when a client
// hangs up on a listing.
class HostileFtpServer : public PythonServer {
 public:
  HostileFtpServer() : PythonServer("hostile_ftp_server.py", {"endless"}) {}
  explicit HostileFtpServer(int64_t entries)
      : PythonServer("hostile_ftp_server.py", {"many", std::to_string(entries)}) {}
};

// The HTTP server of http_server.py: files of root and the answers a
// download can meet (404, cut off, stalled, redirect, echoed credentials).
class HttpServer : public PythonServer {
 public:
  explicit HttpServer(const std::string& root) : PythonServer("http_server.py", {root}) {}
  // Listening on address (one of the test's own network namespace).
  HttpServer(const std::string& root, const std::string& address)
      : PythonServer("http_server.py", {root, address}) {}
};

}  // namespace tarnwick::testing
