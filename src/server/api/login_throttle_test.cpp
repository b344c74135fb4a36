#include "server/api/login_throttle.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

using Clock = LoginThrottle::Clock;
using std::chrono::seconds;
namespace ip = boost::asio::ip;

bool Attempt(LoginThrottle& throttle, const ip::address& address, bool success,
             Clock::time_point now) {
  if (!throttle.Begin(address, now)) return false;
  throttle.End(address, success, now);
  return true;
}

TEST(LoginThrottleTest, FailuresBackOffDoublingAndASuccessClears) {
  LoginThrottle throttle;
  const ip::address me = ip::make_address("192.0.2.7");
  const ip::address other = ip::make_address("192.0.2.8");
  Clock::time_point t{seconds(1000)};
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
    ASSERT_TRUE(Attempt(throttle, me, false, t)) << i;

  // Each row: seconds after the last failure, whether the next attempt is
  // checked; a checked attempt fails and doubles the wait.
  struct Row {
    int after;
    bool admitted;
  };
  const Row rows[] = {{0, false},  {1, false}, {2, true},  // waited 2 s
                      {0, false},  {3, false}, {4, true},  // 4 s
                      {7, false},  {8, true},              // 8 s
                      {15, false}, {16, true}};            // 16 s
  Clock::time_point lastFailure = t;
  for (const Row& row : rows) {
    Clock::time_point now = lastFailure + seconds(row.after);
    EXPECT_EQ(Attempt(throttle, me, false, now), row.admitted) << "+" << row.after << "s";
    if (row.admitted) lastFailure = now;
    // Another address is never held up by this one.
    EXPECT_TRUE(Attempt(throttle, other, true, now));
  }

  // The wait stops growing at kMaxBackOff.
  for (int i = 0; i < 20; ++i) {
    lastFailure += LoginThrottle::kMaxBackOff;
    ASSERT_TRUE(Attempt(throttle, me, false, lastFailure)) << i;
  }
  EXPECT_FALSE(throttle.Begin(me, lastFailure + LoginThrottle::kMaxBackOff - seconds(1)));
  // A success (once admitted) starts the count afresh.
  Clock::time_point later = lastFailure + LoginThrottle::kMaxBackOff;
  ASSERT_TRUE(Attempt(throttle, me, true, later));
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
    EXPECT_TRUE(Attempt(throttle, me, false, later)) << i;
  EXPECT_FALSE(throttle.Begin(me, later));
}

TEST(LoginThrottleTest, ParallelAttemptsOfOneAddressAreCapped) {
  LoginThrottle throttle;
  const ip::address me = ip::make_address("2001:db8:1:2:aaaa::1");
  const ip::address sameNetwork = ip::make_address("2001:db8:1:2:bbbb::9");
  const ip::address otherNetwork = ip::make_address("2001:db8:1:3::1");
  Clock::time_point t{seconds(1000)};
  for (int i = 0; i < LoginThrottle::kMaxInFlight; ++i) ASSERT_TRUE(throttle.Begin(me, t));
  EXPECT_FALSE(throttle.Begin(me, t));
  EXPECT_FALSE(throttle.Begin(sameNetwork, t)) << "an IPv6 /64 counts as one client";
  EXPECT_TRUE(throttle.Begin(otherNetwork, t));
  throttle.End(otherNetwork, false, t);
  throttle.End(me, false, t);
  EXPECT_TRUE(throttle.Begin(sameNetwork, t));

  // IPv4 and its IPv6-mapped form are one client.
  const ip::address v4 = ip::make_address("198.51.100.1");
  const ip::address mapped = ip::make_address("::ffff:198.51.100.1");
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
    ASSERT_TRUE(Attempt(throttle, v4, false, t));
  EXPECT_FALSE(throttle.Begin(mapped, t));
}

TEST(LoginThrottleTest, TheTableStaysBounded) {
  LoginThrottle throttle;
  Clock::time_point t{seconds(1000)};
  const ip::address first = ip::make_address_v4(uint32_t{0x0A000000});
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i)
    ASSERT_TRUE(Attempt(throttle, first, false, t));
  ASSERT_FALSE(throttle.Begin(first, t));
  // Failures from as many other addresses as the table holds push the
  // stalest one out: it starts afresh.
  for (uint32_t i = 1; i <= LoginThrottle::kMaxAddresses; ++i) {
    ASSERT_TRUE(Attempt(throttle, ip::make_address_v4(0x0A000000 + i), false, t + seconds(1)));
  }
  EXPECT_TRUE(throttle.Begin(first, t + seconds(1)));
}

}  // namespace
}  // namespace tarnwick::server
