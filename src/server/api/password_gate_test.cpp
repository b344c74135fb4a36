#include "server/api/password_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tarnwick::server {
namespace {

namespace asio = boost::asio;

// Runs one attempt through gate to its end on io; counts the checks run. io
// must outlive pool: a pool thread may still be returning from its post to
// io when run() has already returned.
PasswordVerdict Attempt(asio::io_context& io, PasswordGate& gate, WorkerPool& pool,
                        const asio::ip::address& address, bool correct, std::atomic<int>& checks) {
  io.restart();
  PasswordVerdict out;
  auto attempt = [&]() -> asio::awaitable<void> {
    auto check = gate.Check(pool, address, [&checks, correct] {
      ++checks;
      return PasswordVerdict{correct, correct ? 1u : 0u};
    });
    out = co_await std::move(check);
  };
  asio::co_spawn(io, attempt, asio::detached);
  io.run();
  return out;
}

// The back-off is the login's: after ten failures an address is refused
// without a check, even with the right password, and another address is
// not held up. The refusal is answered after a wait, never by a bcrypt.
TEST(PasswordGateTest, InItsBackOffAnAddressIsRefusedUnchecked) {
  asio::io_context io;
  WorkerPool pool(1);
  LoginThrottle throttle;
  PasswordGate gate(throttle);
  const auto me = asio::ip::make_address("192.0.2.7");
  const auto other = asio::ip::make_address("192.0.2.8");
  std::atomic<int> checks{0};
  EXPECT_EQ(gate.TypicalCheckTime(), PasswordGate::kFirstCheckGuess);
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    EXPECT_FALSE(Attempt(io, gate, pool, me, false, checks).success) << i;
  }
  EXPECT_EQ(checks.load(), LoginThrottle::kFreeFailures);
  EXPECT_GT(gate.TypicalCheckTime().count(), 0);

  PasswordVerdict refused = Attempt(io, gate, pool, me, true, checks);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.userId, 0u);
  EXPECT_EQ(checks.load(), LoginThrottle::kFreeFailures) << "a refused attempt was checked";

  PasswordVerdict elsewhere = Attempt(io, gate, pool, other, true, checks);
  EXPECT_TRUE(elsewhere.success);
  EXPECT_EQ(elsewhere.userId, 1u);
  EXPECT_EQ(checks.load(), LoginThrottle::kFreeFailures + 1);
}

}  // namespace
}  // namespace tarnwick::server
