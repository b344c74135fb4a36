// A small, real WebSocket client for the server's tests (Beast, blocking
// with time-outs).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::server::testing {

class WsClient {
 public:
  // Connects to 127.0.0.1:port and asks to upgrade target, offering the
  // subprotocol "tarnwick", with extra headers (an "Origin", say).
  WsClient(int port, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& headers = {});

  // Whether the upgrade succeeded; otherwise the status the server gave.
  bool Open() const { return open_; }
  int RefusalStatus() const { return refusalStatus_; }
  // The subprotocol the server chose.
  const std::string& Subprotocol() const { return subprotocol_; }

  // The next text message within timeout; nullopt on time-out, close or
  // error (Closed() tells which).
  std::optional<std::string> ReadText(std::chrono::milliseconds timeout);
  bool Closed() const { return closed_; }
  // The close code the server sent (0: a close without payload).
  int CloseCode() const { return closeCode_; }
  // Pings seen so far while reading.
  int Pings() const { return pings_; }

  void Close();

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  bool open_ = false;
  int refusalStatus_ = 0;
  std::string subprotocol_;
  bool closed_ = false;
  int closeCode_ = -1;
  int pings_ = 0;
};

}  // namespace tarnwick::server::testing
