// A real ping endpoint for tests, on 127.0.0.1: it reads each request,
// decrypts its parameter with the key it was given (OpenSSL directly, not
// the code under test) and answers with a fixed status — or, when told to
// hold, keeps the connection open without answering until released.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::ping::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::string userAgent;
  std::string contentType;
  std::string contentLength;
  std::string body;
  std::string deviceId;  // the part of "d" before the first "-"
  std::string plain;     // the decrypted rest of "d"; empty when it did not decrypt
  std::string problem;   // why it did not
};

class PingPeer {
 public:
  // hold: never answer, keep the connection until Release or destruction.
  PingPeer(std::string key, int status, bool hold = false);
  ~PingPeer();
  PingPeer(const PingPeer&) = delete;
  PingPeer& operator=(const PingPeer&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/ping"; }
  std::vector<SeenRequest> Requests();
  // Blocks until a request has been read.
  void WaitForRequest();
  void Release();

 private:
  void serve();

  std::string key_;
  int status_;
  bool hold_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<SeenRequest> seen_;  // guarded by mu_
  bool released_ = false;          // guarded by mu_
  bool stopping_ = false;          // guarded by mu_
  std::thread thread_;
};

// The same AES-256-CFB decryption the endpoint does: IV, then cipher text.
std::string DecryptForTest(const std::string& key, const std::string& sealed);

}  // namespace tarnwick::ping::testing
