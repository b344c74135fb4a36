/*
 * Screens a WebSocket upgrade by its origin, completes the handshake and then carries the server's
 * texts, pings and close messages, while a separate coroutine reads and drops what arrives. Accept
 * has to succeed before the reader starts or anything is sent, and Finish comes last. The two ends
 * meet in reading_ and readerDone_: Finish cuts the connection, the pending read fails, and the
 * reader's end lets Finish return.
 */
#include "server/api/log_socket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <string_view>

#include "server/http/same_origin.h"

namespace tarnwick::server {

namespace websocket = beast::websocket;

namespace {

constexpr std::string_view kSubprotocol = "tarnwick";

// Whether the client's "Sec-WebSocket-Protocol" list offers ours.
bool OffersSubprotocol(const Request& request) {
  auto field = request.find(http::field::sec_websocket_protocol);
  if (field == request.end()) return false;
  std::string_view list = field->value();
  // Compares whole items, case included. For "chat, tarnwick" the first item is "chat"; dropping
  // five characters leaves " tarnwick", which matches once its blank is trimmed.
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == kSubprotocol) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool UpgradeOriginAllowed(const Request& request) {
  auto origin = request.find(http::field::origin);
  if (origin == request.end()) return true;
  auto host = request.find(http::field::host);
  if (host == request.end()) return false;
  return SameOrigin(origin->value(), host->value(), OwnScheme(request));
}

LogSocket::LogSocket(beast::tcp_stream& stream)
    : ws_(stream), readerDone_(stream.get_executor(), asio::steady_timer::time_point::max()) {
  ws_.auto_fragment(false);
  // A longer message makes the read fail, which ends readLoop just as a lost connection does.
  ws_.read_message_max(kMaxClientMessage);
  ws_.write_buffer_bytes(1024);
  // Deadlines are ours (per write); the stream's own time-outs stay off.
  ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                 websocket::stream_base::none(), false});
}

asio::awaitable<bool> LogSocket::Accept(Request request) {
  const bool offered = OffersSubprotocol(request);
  // The decorator runs later, during the handshake, so it holds offered by value. A browser drops
  // a connection whose answer names a subprotocol it did not ask for.
  ws_.set_option(websocket::stream_base::decorator([offered](websocket::response_type& response) {
    if (offered) response.set(http::field::sec_websocket_protocol, kSubprotocol);
  }));
  beast::get_lowest_layer(ws_).expires_after(kWriteDeadline);
  boost::system::error_code ec;
  auto accept = ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(accept);
  // Without this the handshake's deadline would also cut off the reader's first long wait.
  beast::get_lowest_layer(ws_).expires_never();
  co_return !ec;
}

void LogSocket::StartDiscardingReads(std::function<void()> onPeerClosed) {
  // Set before the spawn, so that a Finish that comes before the coroutine's first step still
  // waits for it.
  reading_ = true;
  asio::co_spawn(ws_.get_executor(), readLoop(shared_from_this(), std::move(onPeerClosed)),
                 asio::detached);
}

asio::awaitable<void> LogSocket::readLoop(std::shared_ptr<LogSocket> self,
                                          std::function<void()> onPeerClosed) {
  (void)self;  // holds the socket while a read is pending
  for (;;) {
    boost::system::error_code ec;
    // Beast handles the client's pings and close message inside a read, so one stays pending
    // although the data is dropped.
    auto read = ws_.async_read(readBuffer_, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(read);
    if (ec) break;
    readBuffer_.consume(readBuffer_.size());
  }
  // Any read error leads here, also the one Finish causes. The flags change before the callback,
  // so that it sees PeerClosed() as true and a later Finish does not wait.
  peerClosed_ = true;
  reading_ = false;
  readerDone_.cancel();
  if (onPeerClosed) onPeerClosed();
}

void LogSocket::armWriteDeadline() {
  // A read may be pending; the stream keeps separate deadlines for reads
  // and writes, and this one applies to the write that follows.
  beast::get_lowest_layer(ws_).expires_after(kWriteDeadline);
}

asio::awaitable<bool> LogSocket::SendText(std::shared_ptr<const std::string> text) {
  armWriteDeadline();
  ws_.text(true);
  boost::system::error_code ec;
  // The coroutine's frame holds text, which keeps the buffer alive until the write ends.
  auto write = ws_.async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(write);
  co_return !ec;
}

asio::awaitable<bool> LogSocket::Ping() {
  armWriteDeadline();
  boost::system::error_code ec;
  auto ping = ws_.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(ping);
  co_return !ec;
}

asio::awaitable<void> LogSocket::CloseBare() {
  armWriteDeadline();
  boost::system::error_code ec;
  auto close =
      ws_.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(close);
}

asio::awaitable<void> LogSocket::CloseSessionEnded() {
  armWriteDeadline();
  boost::system::error_code ec;
  auto close = ws_.async_close(websocket::close_code::policy_error,
                               asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(close);
}

asio::awaitable<void> LogSocket::CloseFailed(std::string_view reason) {
  armWriteDeadline();
  boost::system::error_code ec;
  // why keeps its own copy of reason during the close; the viewed text must still exist when the
  // coroutine first runs.
  websocket::close_reason why(websocket::close_code::internal_error, reason);
  auto close = ws_.async_close(why, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(close);
}

asio::awaitable<void> LogSocket::closeWS() {
  armWriteDeadline();
  boost::system::error_code ec;
  auto close =
      ws_.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(close);
  if (!ec) {
    asio::steady_timer pause(ws_.get_executor(), std::chrono::seconds(1));
    auto wait = pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
  }
}

asio::awaitable<void> LogSocket::Finish() {
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(ws_).close();
  // With no reader left the wait would never end, since only readLoop cancels the timer. That
  // cancel ends the wait with an error, so ec is not looked at.
  if (reading_) {
    auto wait = readerDone_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
  }
}

}  // namespace tarnwick::server
