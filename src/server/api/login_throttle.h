// Slows down password guessing from one client address. Each attempt is
// admitted (Begin) or refused unchecked; an admitted attempt reports how it
// ended (End). After kFreeFailures failed logins in a row an address must
// wait before its next attempt is checked: kFirstBackOff, doubling with
// every further failure up to kMaxBackOff. A successful login clears the
// address. At most kMaxInFlight attempts of one address are checked at
// once, so a burst of parallel guesses cannot slip past the count.
//
// IPv4 addresses count one by one; IPv6 addresses by their /64 network,
// which one client can fill with addresses at will.
//
// Thread-safe: one mutex guards the table, held for a lookup only.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnwick::server {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // Failed logins in a row that cost an address nothing: typing mistakes.
  static constexpr int kFreeFailures = 10;
  // The wait after the last free failure; it doubles with each failure after.
  static constexpr std::chrono::seconds kFirstBackOff{2};
  // The longest wait: about 300 guesses a day from one address.
  static constexpr std::chrono::seconds kMaxBackOff{300};
  // Attempts of one address checked at the same time.
  static constexpr int kMaxInFlight = 2;
  // An address that has not failed for this long is forgotten.
  static constexpr std::chrono::minutes kForgetAfter{30};
  // Addresses remembered at most; beyond it the stalest go first, so that
  // a client with many addresses cannot grow the table without end.
  static constexpr size_t kMaxAddresses = 10000;

  LoginThrottle() = default;
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // Whether an attempt from address may be checked now. True obliges the
  // caller to call End for it.
  bool Begin(const boost::asio::ip::address& address, Clock::time_point now);
  // How an admitted attempt ended.
  void End(const boost::asio::ip::address& address, bool success, Clock::time_point now);

 private:
  struct Entry {
    int failures = 0;  // failed logins in a row
    int inFlight = 0;
    Clock::time_point blockedUntil;
    Clock::time_point lastFailure;
  };

  static std::string keyOf(const boost::asio::ip::address& address);
  // Makes room for one more entry. REQUIRES: mu_ held.
  void prune(Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
};

}  // namespace tarnwick::server
