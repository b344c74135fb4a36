// The WebSocket end of a followed log or of a download's progress: the
// upgrade with our subprotocol, text messages and pings each bounded by a
// 10-second write deadline, the two ways of closing, and a reader that
// discards what the client sends (its keep-alive texts) so that a client
// that closes is noticed at once.
//
// All operations run on the connection's strand, one write at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/http/http_types.h"

namespace tarnwick::server {

class LogSocket : public std::enable_shared_from_this<LogSocket> {
 public:
  static constexpr std::chrono::seconds kWriteDeadline{10};
  static constexpr std::chrono::seconds kPingInterval{30};
  // The largest message the reader takes from a client before it closes
  // the socket (the dashboard sends a few bytes every 30 seconds).
  static constexpr size_t kMaxClientMessage = 64 * 1024;

  explicit LogSocket(beast::tcp_stream& stream);

  // Completes the upgrade. On failure the client has been answered (or is
  // gone) and false comes back.
  asio::awaitable<bool> Accept(Request request);

  // Starts the reader; onPeerClosed runs on the strand once the client has
  // closed or the connection failed.
  void StartDiscardingReads(std::function<void()> onPeerClosed);

  // text is shared, not copied: the followers of a file send one text.
  asio::awaitable<bool> SendText(std::shared_ptr<const std::string> text);
  asio::awaitable<bool> Ping();
  // A close message without payload.
  asio::awaitable<void> CloseBare();
  // A close message with the status 1008 (policy violation): the session
  // the socket was opened in has ended.
  asio::awaitable<void> CloseSessionEnded();
  // A close message with the status 1011 (the server met a condition it
  // cannot get past) and reason, a short code (at most 123 bytes).
  asio::awaitable<void> CloseFailed(std::string_view reason);
  // A close message with the status 1000 (normal closure), then a second
  // for the client to see it.
  asio::awaitable<void> closeWS();
  // Ends the network connection and waits for the reader to end: the
  // stream belongs to the HTTP session, which may go once this returns.
  asio::awaitable<void> Finish();
  bool PeerClosed() const { return peerClosed_; }

 private:
  asio::awaitable<void> readLoop(std::shared_ptr<LogSocket> self,
                                 std::function<void()> onPeerClosed);
  void armWriteDeadline();

  beast::websocket::stream<beast::tcp_stream&> ws_;
  beast::flat_buffer readBuffer_;
  bool peerClosed_ = false;
  bool reading_ = false;
  // Never expires; cancelled by the reader when it ends, which wakes Finish.
  asio::steady_timer readerDone_;
};

// Whether an upgrade request may open a socket: no "Origin" header, or an
// origin naming exactly the host and port of the "Host" header.
bool UpgradeOriginAllowed(const Request& request);

}  // namespace tarnwick::server
