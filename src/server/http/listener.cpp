#include "server/http/listener.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "server/http/http_session.h"

namespace tarnwick::server {

Result<int32_t> Listener::Listen(const asio::ip::tcp::endpoint& endpoint) {
  // Bound synchronously, so that the caller learns the port (and a
  // failure) at once.
  boost::system::error_code ec;
  acceptor_.emplace(asio::make_strand(io_));
  acceptRetry_.emplace(acceptor_->get_executor());
  acceptor_->open(endpoint.protocol(), ec);
  if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_->bind(endpoint, ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.reset();
    return Fail(ec.message());
  }
  {
    std::lock_guard lock(mu_);
    accepting_ = true;
  }
  asio::co_spawn(acceptor_->get_executor(), acceptLoop(), asio::detached);
  return static_cast<int32_t>(acceptor_->local_endpoint().port());
}

void Listener::StopAccepting() {
  stopping_ = true;
  if (acceptor_) {
    asio::post(acceptor_->get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
      acceptRetry_->cancel();
    });
  }
  CloseConnections(true);
}

void Listener::CloseConnections(bool idleOnly) {
  std::vector<std::shared_ptr<HttpSession>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, open] : sessions_) {
      if (auto session = open.session.lock()) live.push_back(std::move(session));
    }
  }
  for (auto& session : live) session->Close(idleOnly);
}

bool Listener::WaitUntilClosed(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  return changed_.wait_until(lock, until, [this] { return sessions_.empty() && !accepting_; });
}

bool Listener::SessionStarted(const std::shared_ptr<HttpSession>& session,
                              const asio::ip::address& remote) {
  std::lock_guard lock(mu_);
  auto fromRemote = sessionsPerAddress_.find(remote);
  if (fromRemote != sessionsPerAddress_.end() && fromRemote->second >= kMaxConnectionsPerAddress)
    return false;
  if (counted_ >= kMaxConnections && !evictOldestWaitingLocked()) return false;
  ++sessionsPerAddress_[remote];
  ++counted_;
  sessions_.emplace(session.get(), OpenSession{session, remote});
  return true;
}

// A linear walk, only at the cap: a few thousand entries. A session that
// gets its header between the look and the eviction refuses it, and the
// next oldest is tried.
bool Listener::evictOldestWaitingLocked() {
  for (;;) {
    HttpSession* oldest = nullptr;
    int64_t oldestSince = 0;
    for (auto& [session, open] : sessions_) {
      if (open.evicted) continue;
      const int64_t since = session->HeaderPendingSince();
      if (since > 0 && (oldest == nullptr || since < oldestSince)) {
        oldest = session;
        oldestSince = since;
      }
    }
    if (oldest == nullptr) return false;
    if (!oldest->Evict(oldestSince)) continue;
    OpenSession& open = sessions_.at(oldest);
    open.evicted = true;
    --counted_;
    auto count = sessionsPerAddress_.find(open.remote);
    if (count != sessionsPerAddress_.end() && --count->second == 0)
      sessionsPerAddress_.erase(count);
    return true;
  }
}

void Listener::SessionEnded(HttpSession* session) {
  {
    std::lock_guard lock(mu_);
    auto found = sessions_.find(session);
    // A refused connection was never recorded.
    if (found == sessions_.end()) return;
    if (!found->second.evicted) {
      --counted_;
      auto count = sessionsPerAddress_.find(found->second.remote);
      if (count != sessionsPerAddress_.end() && --count->second == 0)
        sessionsPerAddress_.erase(count);
    }
    sessions_.erase(found);
  }
  changed_.notify_all();
}

// When accept fails (out of descriptors, out of memory) the pending
// connection stays queued and the next accept fails the same way at once:
// the listener waits, longer while the failures go on, and logs the first
// failure of a run only. Connections past the caps are closed at once,
// before a byte of them is read.
asio::awaitable<void> Listener::acceptLoop() {
  std::chrono::milliseconds retryDelay = kAcceptRetryDelay;
  bool failing = false;
  for (;;) {
    boost::system::error_code ec;
    auto accept = acceptor_->async_accept(asio::make_strand(io_),
                                          asio::redirect_error(asio::use_awaitable, ec));
    asio::ip::tcp::socket socket = co_await std::move(accept);
    if (ec) {
      if (ec == asio::error::operation_aborted || Stopping()) break;
      if (!failing) logger_.Warnf("Error accepting connection: %v", ec.message());
      failing = true;
      acceptRetry_->expires_after(retryDelay);
      auto wait = acceptRetry_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(wait);
      if (Stopping()) break;
      retryDelay = std::min(retryDelay * 2, kAcceptRetryMaxDelay);
      continue;
    }
    failing = false;
    retryDelay = kAcceptRetryDelay;
    if (Stopping()) break;
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) continue;  // reset before we got to it
    auto session = std::make_shared<HttpSession>(std::move(socket), *this);
    // Refused: dropping the session closes its socket.
    if (!SessionStarted(session, remote.address())) continue;
    auto executor = session->Executor();
    asio::co_spawn(executor, session->Run(), asio::detached);
  }
  {
    std::lock_guard lock(mu_);
    accepting_ = false;
  }
  changed_.notify_all();
}

}  // namespace tarnwick::server
