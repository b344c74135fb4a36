/*
 * Runs one connection as a coroutine loop: wait for bytes, parse a request, dispatch it, write the
 * reply, and go round again while keep-alive holds. One buffer lives across rounds, so bytes of a
 * following request that arrived early are used before the socket is read again. The stream's
 * deadline is set anew as the phase changes. Other threads act through Close, which posts to the
 * strand, and Evict, which competes with the arriving header over the atomic headerPendingSince_.
 */
#include "server/http/http_session.h"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_generator.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/sockets.h"
#include "server/http/dispatcher.h"
#include "server/http/listener.h"

namespace tarnwick::server {

namespace {

// Bytes asked for while waiting for a request to begin.
constexpr size_t kFirstReadBytes = 4096;
// Bytes asked for while a request is read.
constexpr size_t kReadChunkBytes = 16 * 1024;

}  // namespace

namespace {

int64_t NowTicks() {
  // Never 0 (which means "not waiting"), even on a clock that starts there.
  return std::max<int64_t>(std::chrono::steady_clock::now().time_since_epoch().count(), 1);
}

}  // namespace

// The header wait starts here rather than in Run, so time between the accept and the coroutine's
// start counts too.
HttpSession::HttpSession(asio::ip::tcp::socket socket, Listener& listener)
    : stream_(std::move(socket)), listener_(listener), headerPendingSince_(NowTicks()) {
  boost::system::error_code ec;
  remote_ = stream_.socket().remote_endpoint(ec);
}

// Starts the wait only from 0. On the first round the constructor's time therefore stands, and a
// connection marked kEvicted is not revived by a later round.
void HttpSession::headerPending() {
  int64_t waiting = 0;
  headerPendingSince_.compare_exchange_strong(waiting, NowTicks());
}

bool HttpSession::headerArrived() {
  int64_t waiting = headerPendingSince_.load();
  // The weak exchange can fail without cause and reloads waiting when it fails, so the loop goes
  // on until it has stored 0 or seen kEvicted.
  while (waiting != kEvicted) {
    if (headerPendingSince_.compare_exchange_weak(waiting, 0)) return true;
  }
  return false;
}

bool HttpSession::Evict(int64_t since) {
  // since must be the exact time the caller read. If that was 500 and the header has come, the
  // field now holds 0, or perhaps 900 for the next wait, so the exchange fails and the connection
  // is spared. The first test keeps 0 and kEvicted from matching.
  if (since <= 0 || !headerPendingSince_.compare_exchange_strong(since, kEvicted)) return false;
  Close(false);
  return true;
}

HttpSession::~HttpSession() { listener_.SessionEnded(this); }

void HttpSession::Close(bool idleOnly) {
  std::weak_ptr<HttpSession> weak = weak_from_this();
  // The weak pointer lets the session end while the close is queued. idle_ is read when the
  // handler runs, not when Close is called, so idleOnly spares a request that began in between.
  // Closing makes a pending read or write fail, which leads Run out of its loop.
  asio::post(stream_.get_executor(), [weak, idleOnly] {
    auto self = weak.lock();
    if (!self || (idleOnly && !self->idle_)) return;
    boost::system::error_code ignored;
    self->stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    self->stream_.close();
  });
}

asio::awaitable<void> HttpSession::refuse(http::status status, unsigned version) {
  StringResponse response(status, version);
  response.set(http::field::connection, "close");
  response.keep_alive(false);
  response.prepare_payload();
  boost::system::error_code ec;
  stream_.expires_after(kWriteTimeout);
  auto write = http::async_write(stream_, response, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(write);
  if (ec) co_return;
  // Drain what the client still sends, briefly, so that closing does not
  // reset the connection before the client has read the answer.
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  // Set once for the whole drain: a client that keeps sending small pieces cannot stretch it
  // beyond kLingerTimeout.
  stream_.expires_after(kLingerTimeout);
  char sink[4096];
  for (;;) {
    auto read =
        stream_.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(read);
    if (ec) break;
  }
}

// The parser takes what is buffered first, so a request that arrived whole
// (the usual case) is parsed without another trip through the event loop.
asio::awaitable<boost::system::error_code> HttpSession::readRequest(beast::flat_buffer& buffer,
                                                                    RequestReader& reader) {
  boost::system::error_code ec;
  bool headerIn = false;
  for (;;) {
    if (buffer.size() > 0) {
      const size_t used = reader.Put(buffer.data(), ec);
      buffer.consume(used);
      if (!headerIn && reader.HeaderDone()) {
        // An evicted connection is closed already; it takes no request.
        if (!headerArrived()) co_return asio::error::operation_aborted;
        headerIn = true;
        stream_.expires_after(kReadTimeout);
      }
      if (ec == http::error::need_more) {
        ec = {};
      } else if (ec || reader.Done()) {
        co_return ec;
      }
      // Some bytes were used and some are left, so the parser gets another turn before the
      // network. With used at 0 it needs more input, and going round without a read would never
      // end.
      if (used > 0 && buffer.size() > 0) continue;
    }
    auto read = stream_.async_read_some(buffer.prepare(kReadChunkBytes),
                                        asio::redirect_error(asio::use_awaitable, ec));
    const size_t n = co_await std::move(read);
    buffer.commit(n);
    if (ec == asio::error::eof)
      co_return reader.GotSome() ? http::error::partial_message : http::error::end_of_stream;
    if (ec) co_return ec;
  }
}

asio::awaitable<void> HttpSession::Run() {
  auto self = shared_from_this();
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    boost::system::error_code ec;
    // A new connection's header is due kHeaderTimeout after its accept; a
    // kept-alive one may wait kIdleTimeout for its next request to begin.
    headerPending();
    // This one deadline covers both the first bytes and the rest of the header: it is not renewed
    // below while first is set.
    if (first) stream_.expires_after(kHeaderTimeout);
    if (buffer.size() == 0) {
      idle_ = true;
      if (listener_.Stopping()) break;
      if (!first) stream_.expires_after(kIdleTimeout);
      auto wait = stream_.async_read_some(buffer.prepare(kFirstReadBytes),
                                          asio::redirect_error(asio::use_awaitable, ec));
      size_t n = co_await std::move(wait);
      if (ec) break;
      buffer.commit(n);
      if (!first) stream_.expires_after(kHeaderTimeout);
    } else if (!first) {
      // Bytes of the next request came along with the last one, so there is no idle wait and its
      // header deadline starts now.
      stream_.expires_after(kHeaderTimeout);
    }
    idle_ = false;
    first = false;

    RequestReader reader;
    auto read = readRequest(buffer, reader);
    ec = co_await std::move(read);
    if (ec) {
      unsigned version = reader.Version();
      // Both size limits have their own status. Other errors of the HTTP category mean malformed
      // input and get a 400; socket errors, timeouts and an eviction's operation_aborted belong to
      // other categories and just end the connection.
      if (ec == http::error::body_limit) {
        auto refusal = refuse(http::status::payload_too_large, version);
        co_await std::move(refusal);
      } else if (ec == http::error::header_limit) {
        auto refusal = refuse(http::status::request_header_fields_too_large, version);
        co_await std::move(refusal);
      } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        auto refusal = refuse(http::status::bad_request, version);
        co_await std::move(refusal);
      }
      break;
    }

    Request request = reader.Release();
    const int socket = stream_.socket().native_handle();
    auto dispatch = listener_.RequestDispatcher().Dispatch(
        request, remote_, [socket] { return platform::PeerHungUp(socket); });
    Reply reply = co_await std::move(dispatch);

    if (reply.IsUpgrade()) {
      // An upgraded connection has its own deadlines; shutdown closes it
      // like an idle one.
      idle_ = true;
      stream_.expires_never();
      // Kept in this frame while its coroutine runs, since a lambda's captures live in the
      // function object.
      UpgradeHandler upgrade = reply.TakeUpgrade();
      auto run = upgrade(stream_, std::move(request));
      co_await std::move(run);
      break;
    }

    stream_.expires_after(kWriteTimeout);
    bool keepAlive = false;
    if (reply.IsText()) {
      // Header and body go out together in one write.
      const StringResponse response = reply.TakeText();
      keepAlive = response.keep_alive() && !listener_.Stopping();
      const std::string header = HeaderText(response);
      // The buffers only point at header and response.body(), which must stay alive until the
      // write has finished.
      const std::array<asio::const_buffer, 2> pieces = {asio::buffer(header),
                                                        asio::buffer(response.body())};
      auto write =
          asio::async_write(stream_, pieces, asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(write);
    } else {
      http::message_generator message = reply.TakeMessage();
      // Asked before the write, because the message is moved into it.
      keepAlive = message.keep_alive() && !listener_.Stopping();
      auto write = beast::async_write(stream_, std::move(message),
                                      asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(write);
    }
    if (ec || !keepAlive) break;
  }
  boost::system::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace tarnwick::server
