// The WebSockets (followed logs, download progress) open per browser
// session. Each socket holds a Slot while it is open: at most
// kMaxSocketsPerSession slots per session, so one session cannot hold
// sockets (and their followers) without end. A socket checks its session
// at every ping; Wake makes the sockets of a session check at once, for
// when the server has just ended it (logout, a new login, a new password).
//
// Thread-safe: one mutex guards the table and is never held while a
// socket is woken.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::server {

class SessionSockets {
 public:
  // Ten tabs of the dashboard follow ten logs; a few windows of it, and
  // the downloads' progress, fit.
  static constexpr size_t kMaxSocketsPerSession = 32;

  // One open socket's place. Created by Open, released when the last
  // owner lets go.
  class Slot : public std::enable_shared_from_this<Slot> {
   public:
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // The session the socket was opened in; empty while login was off.
    // A secret like every session id: never logged.
    const std::string& SessionId() const { return sessionId_; }

    // On the socket's strand: the timer a wake-up makes expire at once
    // (null: none, once the socket is done with it), and whether a wake-up
    // came since the last call.
    void SetTimer(boost::asio::steady_timer* timer) { timer_ = timer; }
    bool TakeWake() {
      bool woken = woken_;
      woken_ = false;
      return woken;
    }

   private:
    friend class SessionSockets;
    Slot(SessionSockets& owner, std::string sessionId, boost::asio::any_io_executor executor)
        : owner_(owner), sessionId_(std::move(sessionId)), executor_(std::move(executor)) {}
    void wake();

    SessionSockets& owner_;
    const std::string sessionId_;
    const boost::asio::any_io_executor executor_;  // the socket's strand
    boost::asio::steady_timer* timer_ = nullptr;   // touched on the strand only
    bool woken_ = false;                           // touched on the strand only
  };

  SessionSockets() = default;
  SessionSockets(const SessionSockets&) = delete;
  SessionSockets& operator=(const SessionSockets&) = delete;

  // A slot for one more socket of sessionId whose coroutine runs on
  // executor (a strand); null when the session has kMaxSocketsPerSession
  // open already. The registry must outlive every slot.
  std::shared_ptr<Slot> Open(std::string sessionId, boost::asio::any_io_executor executor);

  // Makes the sockets of sessionId, or of every session, check their
  // session now.
  void Wake(std::string_view sessionId);
  void WakeAll();

  // Sockets open in sessionId.
  size_t Count(std::string_view sessionId);

 private:
  void release(Slot* slot);
  std::vector<std::shared_ptr<Slot>> collect(const std::string* sessionId);

  std::mutex mu_;
  std::map<std::string, std::vector<Slot*>, std::less<>> open_;  // guarded by mu_
};

}  // namespace tarnwick::server
