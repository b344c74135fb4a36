// The listener: accepts connections and gives each its own strand and
// HTTP session.
#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/admin_server.h"
#include "server/http_session.h"

namespace tarnwick::server {

// When accept fails (out of descriptors, out of memory) the pending
// connection stays queued and the next accept fails the same way at once:
// the listener waits, longer while the failures go on, and logs the first
// failure of a run only. Connections past the caps are closed at once,
// before a byte of them is read.
asio::awaitable<void> AdminServer::listen() {
  std::chrono::milliseconds retryDelay = kAcceptRetryDelay;
  bool failing = false;
  for (;;) {
    boost::system::error_code ec;
    auto accept = acceptor_->async_accept(asio::make_strand(io_), asio::redirect_error(asio::use_awaitable, ec));
    asio::ip::tcp::socket socket = co_await std::move(accept);
    if (ec) {
      if (ec == asio::error::operation_aborted || ShuttingDown()) break;
      if (!failing) logger_->Warnf("Error accepting connection: %v", ec.message());
      failing = true;
      acceptRetry_->expires_after(retryDelay);
      auto wait = acceptRetry_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(wait);
      if (ShuttingDown()) break;
      retryDelay = std::min(retryDelay * 2, kAcceptRetryMaxDelay);
      continue;
    }
    failing = false;
    retryDelay = kAcceptRetryDelay;
    if (ShuttingDown()) break;
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) continue;  // reset before we got to it
    auto session = std::make_shared<HttpSession>(std::move(socket), *this);
    // Refused: dropping the session closes its socket.
    if (!SessionStarted(session, remote.address())) continue;
    auto executor = session->Executor();
    asio::co_spawn(executor, session->Run(), asio::detached);
  }
  {
    std::lock_guard lock(muSessions_);
    listening_ = false;
  }
  sessionsChanged_.notify_all();
}

}  // namespace tarnwick::server
