// One HTTP connection: reads requests one after the other on the
// connection's strand, hands each to the listener's dispatcher, writes the
// reply, and keeps the connection open while the client asks for it.
#pragma once

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "server/http/http_types.h"
#include "server/http/request_reader.h"

namespace tarnwick::server {

class Listener;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // A request's line and headers must arrive within this time: from the
  // accept for a new connection, from the first byte on a kept-alive one.
  // A browser sends them in one packet; a client that dribbles them holds
  // a connection slot for no longer than this.
  static constexpr std::chrono::seconds kHeaderTimeout{10};
  // Reading a request's body must finish within this time once its
  // headers are in.
  static constexpr std::chrono::seconds kReadTimeout{40};
  // Writing one response must finish within this time (a large download on
  // a slow link is cut).
  static constexpr std::chrono::seconds kWriteTimeout{40};
  // A kept-alive connection may wait this long for its next request.
  static constexpr std::chrono::seconds kIdleTimeout{60};
  // Request line, headers and body limits: request_reader.h (431 and 413
  // above them).
  // After refusing a request, unread bytes are drained for at most this
  // long so that the client sees the answer instead of a reset.
  static constexpr std::chrono::seconds kLingerTimeout{1};

  // REQUIRES: socket's executor is a strand of its own.
  HttpSession(asio::ip::tcp::socket socket, Listener& listener);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // The connection's life; run it with co_spawn on Executor().
  asio::awaitable<void> Run();
  beast::tcp_stream::executor_type Executor() { return stream_.get_executor(); }

  // Closes the connection from any thread (posted to its strand); with
  // idleOnly, only when it waits for a request (or is upgraded).
  void Close(bool idleOnly);

  // Since when the connection has been waiting for a complete request
  // header (a new connection since its accept, a kept-alive one since its
  // last answer), as steady_clock ticks; 0 while it reads a body, works on
  // a request, answers or is upgraded. Any thread.
  int64_t HeaderPendingSince() const { return headerPendingSince_.load(); }
  // Closes the connection when it is still waiting for the header it was
  // waiting for since since (HeaderPendingSince()); false when it has got
  // that header meanwhile (it is then left alone). Once true, the
  // connection takes no request any more. Any thread.
  bool Evict(int64_t since);

 private:
  asio::awaitable<void> refuse(http::status status, unsigned version);
  // Reads one request into parser, starting with what buffer holds; leaves
  // the bytes after it in buffer.
  asio::awaitable<boost::system::error_code> readRequest(beast::flat_buffer& buffer,
                                                         RequestReader& reader);

  // Marks the start of a wait for a request header, and its end: false
  // when the connection was evicted meanwhile.
  void headerPending();
  bool headerArrived();

  beast::tcp_stream stream_;
  Listener& listener_;
  asio::ip::tcp::endpoint remote_;
  std::atomic<bool> idle_{true};
  // HeaderPendingSince(), or kEvicted. Set by the session's strand; the
  // listener only ever turns a waiting time into kEvicted.
  static constexpr int64_t kEvicted = -1;
  std::atomic<int64_t> headerPendingSince_{0};
};

}  // namespace tarnwick::server
