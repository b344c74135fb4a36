// The listener: accepts connections and gives each its own strand and
// HTTP session.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/admin_server.h"
#include "server/http_session.h"

namespace tarnwick::server {

asio::awaitable<void> AdminServer::listen() {
  for (;;) {
    boost::system::error_code ec;
    auto accept = acceptor_->async_accept(asio::make_strand(io_), asio::redirect_error(asio::use_awaitable, ec));
    asio::ip::tcp::socket socket = co_await std::move(accept);
    if (ec) {
      if (ec == asio::error::operation_aborted || ShuttingDown()) break;
      // Out of descriptors or a connection reset before it was accepted:
      // keep serving the others.
      logger_->Warnf("Error accepting connection: %v", ec.message());
      continue;
    }
    if (ShuttingDown()) break;
    auto session = std::make_shared<HttpSession>(std::move(socket), *this);
    SessionStarted(session);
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
