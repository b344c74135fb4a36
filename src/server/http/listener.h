// The listener: accepts connections, admits them within the connection caps
// and gives each its own strand and HTTP session; at shutdown closes them,
// idle ones first.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "logging/logger.h"
#include "server/http/http_types.h"

namespace tarnwick::server {

class Dispatcher;
class HttpSession;

class Listener {
 public:
  // Connections open at once, logged in or not. At the cap, the connection
  // that has waited longest for a complete request header is closed to
  // make room (one that sends its headers promptly, is being answered or
  // is upgraded is never taken); when none waits, a new connection is
  // closed as soon as it is accepted. Each holds a socket, a file while it
  // reads a log, and at most a request's headers and body in memory, so
  // the cap bounds both descriptors and memory before any login. The
  // service unit's LimitNOFILE (packaging/tarnwick.service) is
  // kDescriptorsPerConnection times this plus room for the rest.
  static constexpr size_t kMaxConnections = 2048;
  static constexpr size_t kDescriptorsPerConnection = 2;
  // Connections from one peer address: a quarter of the total, so that
  // four addresses at least share the service and no single one (a proxy
  // in front, or an attacker) holds every slot. A browser opens six or so,
  // plus one socket per followed log. One past it is closed at once.
  static constexpr size_t kMaxConnectionsPerAddress = kMaxConnections / 4;
  // After accept fails (descriptors or memory ran out) the listener waits
  // before trying again instead of spinning on the same error; the wait
  // doubles while the failures go on, up to the maximum.
  static constexpr std::chrono::milliseconds kAcceptRetryDelay{20};
  static constexpr std::chrono::milliseconds kAcceptRetryMaxDelay{1000};

  Listener(asio::io_context& io, const Dispatcher& dispatcher, logging::Logger& logger)
      : io_(io), dispatcher_(dispatcher), logger_(logger) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and starts accepting; returns the port bound. Error: the address
  // cannot be bound (nothing listens then).
  Result<int32_t> Listen(const asio::ip::tcp::endpoint& endpoint);
  // Stops accepting and closes idle connections (from any thread).
  void StopAccepting();
  // Closes the connections: with idleOnly, those waiting for a request.
  void CloseConnections(bool idleOnly);
  // Waits until every connection has ended and the accept loop has left;
  // false when until passed first.
  bool WaitUntilClosed(std::chrono::steady_clock::time_point until);
  bool Stopping() const { return stopping_.load(); }
  // Destroys the acceptor; once the network threads have stopped, before
  // the io_context goes.
  void Release() {
    acceptRetry_.reset();
    acceptor_.reset();
  }

  // For the HTTP sessions.
  const Dispatcher& RequestDispatcher() const { return dispatcher_; }
  // Admits a new connection from remote unless it would pass
  // kMaxConnectionsPerAddress, or kMaxConnections with no connection left
  // waiting for its header to close instead; false: refused, not recorded.
  bool SessionStarted(const std::shared_ptr<HttpSession>& session, const asio::ip::address& remote);
  void SessionEnded(HttpSession* session);

 private:
  asio::awaitable<void> acceptLoop();
  // Closes the connection that has waited longest for its request header
  // and stops counting it; false when none waits. REQUIRES: mu_ held.
  bool evictOldestWaitingLocked();

  asio::io_context& io_;
  const Dispatcher& dispatcher_;
  logging::Logger& logger_;
  std::atomic<bool> stopping_{false};
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> acceptRetry_;  // on the acceptor's strand

  std::mutex mu_;
  std::condition_variable changed_;
  struct OpenSession {
    std::weak_ptr<HttpSession> session;
    asio::ip::address remote;
    bool evicted = false;  // closing, no longer counted
  };
  // Every live session, evicted ones too until they are gone. A session
  // leaves the table from its destructor (SessionEnded), so under mu_ a key
  // points at a session whose members still live.
  std::map<HttpSession*, OpenSession> sessions_;            // guarded by mu_
  size_t counted_ = 0;                                      // guarded by mu_: sessions_ not evicted
  std::map<asio::ip::address, size_t> sessionsPerAddress_;  // guarded by mu_: counted ones
  bool accepting_ = false;                                  // guarded by mu_
};

}  // namespace tarnwick::server
