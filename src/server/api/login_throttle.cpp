/*
 * Keeps one entry per client key and decides from it whether a login attempt may be checked. Begin
 * finds or creates the entry and takes an in-flight slot; End gives the slot back and either
 * clears the failures or sets the next wait. Pruning may drop an entry between the two, so End
 * copes with a missing one.
 */
#include "server/api/login_throttle.h"

#include <algorithm>

namespace tarnwick::server {

std::string LoginThrottle::keyOf(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  // Clears the low eight bytes: 2001:db8:1:2:aaaa::1 becomes "2001:db8:1:2::/64".
  boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

void LoginThrottle::prune(Clock::time_point now) {
  if (entries_.size() < kMaxAddresses) return;
  std::erase_if(entries_, [now](const auto& item) {
    const Entry& entry = item.second;
    return entry.inFlight == 0 && now - entry.lastFailure >= kForgetAfter &&
           now >= entry.blockedUntil;
  });
  while (entries_.size() >= kMaxAddresses) {
    auto stalest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.lastFailure < b.second.lastFailure; });
    entries_.erase(stalest);
  }
}

bool LoginThrottle::Begin(const boost::asio::ip::address& address, Clock::time_point now) {
  std::string key = keyOf(address);
  std::lock_guard lock(mu_);
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    prune(now);
    Entry fresh;
    // Counts as recent, or the new entry would be the first to be evicted.
    fresh.lastFailure = now;
    found = entries_.emplace(std::move(key), fresh).first;
  }
  Entry& entry = found->second;
  // A refusal changes nothing, so asking early does not lengthen the wait.
  if (now < entry.blockedUntil || entry.inFlight >= kMaxInFlight) return false;
  ++entry.inFlight;
  return true;
}

void LoginThrottle::End(const boost::asio::ip::address& address, bool success,
                        Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto found = entries_.find(keyOf(address));
  if (found == entries_.end()) return;  // pruned meanwhile
  Entry& entry = found->second;
  if (entry.inFlight > 0) --entry.inFlight;
  if (success) {
    // Another attempt still in flight needs the entry for its slot.
    if (entry.inFlight == 0) {
      entries_.erase(found);
    } else {
      entry.failures = 0;
      entry.blockedUntil = Clock::time_point();
    }
    return;
  }
  ++entry.failures;
  entry.lastFailure = now;
  if (entry.failures < kFreeFailures) return;
  // kFirstBackOff after the last free failure, doubling; the shift stops
  // well before it could overflow.
  const int doublings = std::min(entry.failures - kFreeFailures, 16);
  // The 10th failure gives 2 s, the 11th 4 s, the 17th 256 s; the 18th would give 512 s and is cut
  // to 300 s.
  const auto wait =
      std::min<std::chrono::seconds>(kFirstBackOff * (int64_t{1} << doublings), kMaxBackOff);
  // Attempts that overlap may end out of order; a wait already set is never shortened.
  entry.blockedUntil = std::max(entry.blockedUntil, now + wait);
}

}  // namespace tarnwick::server
