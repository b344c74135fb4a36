// Every check of a password a client sends (the login, the current
// password of an account change) passes here, so that all of them count
// toward one back-off per address (login_throttle.h) and share one bound
// on the checks waiting. An attempt that is refused unchecked (its address
// is in its back-off, or kMaxWaitingChecks checks already wait) is
// answered as a wrong password, after as long as a check takes of late:
// the time of the answer does not tell a refusal from a check, and a
// refusal costs a timer, never a bcrypt.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

#include "server/api/login_throttle.h"
#include "server/http/worker_pool.h"

namespace tarnwick::server {

// What one check found.
struct PasswordVerdict {
  bool success = false;
  uint32_t userId = 0;  // the account's id, on success
};

class PasswordGate {
 public:
  // Checks admitted at once beyond those running: a few seconds of bcrypt
  // work. More are refused rather than wait in a growing queue.
  static constexpr int kMaxWaitingChecks = 32;
  // How long a refusal waits before any check has been timed: about one
  // bcrypt of cost 10 on a current processor.
  static constexpr std::chrono::milliseconds kFirstCheckGuess{60};

  // throttle (borrowed) is the back-off the checks count toward; other
  // secrets a client sends may count toward it too.
  explicit PasswordGate(LoginThrottle& throttle) : throttle_(throttle) {}
  PasswordGate(const PasswordGate&) = delete;
  PasswordGate& operator=(const PasswordGate&) = delete;

  // Runs check (blocking: one bcrypt) on pool when address may try now and
  // answers its verdict; a failed one counts toward the address's back-off,
  // a successful one clears it. Refused unchecked: a failed verdict, after
  // TypicalCheckTime(). The caller resumes on its own executor. address is
  // taken by value: the coroutine outlives the caller's temporaries.
  boost::asio::awaitable<PasswordVerdict> Check(WorkerPool& pool, boost::asio::ip::address address,
                                                std::function<PasswordVerdict()> check);

  // What a check has taken of late, from admission to verdict (a moving
  // average); kFirstCheckGuess before the first.
  std::chrono::microseconds TypicalCheckTime() const;

 private:
  void recordCheckTime(std::chrono::microseconds took);

  LoginThrottle& throttle_;
  std::atomic<int> waiting_{0};
  std::atomic<int64_t> typicalMicros_{0};  // 0: no check timed yet
};

}  // namespace tarnwick::server
