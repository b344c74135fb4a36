#include "server/api/password_gate.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick::server {

namespace asio = boost::asio;
using std::chrono::microseconds;

namespace {

// The weight of the newest check in the moving average: 1/8, so that a
// change of load shows after a few logins and one slow check does not.
constexpr int64_t kAverageDivisor = 8;

}  // namespace

microseconds PasswordGate::TypicalCheckTime() const {
  const int64_t typical = typicalMicros_.load();
  if (typical == 0) return std::chrono::duration_cast<microseconds>(kFirstCheckGuess);
  return microseconds(typical);
}

void PasswordGate::recordCheckTime(microseconds took) {
  const int64_t sample = std::max<int64_t>(took.count(), 1);
  const int64_t old = typicalMicros_.load();
  // Two checks ending at once may lose one sample: harmless for an average.
  typicalMicros_.store(old == 0 ? sample : old + (sample - old) / kAverageDivisor);
}

asio::awaitable<PasswordVerdict> PasswordGate::Check(WorkerPool& pool, asio::ip::address address,
                                                     std::function<PasswordVerdict()> check) {
  using Clock = LoginThrottle::Clock;
  const Clock::time_point start = Clock::now();
  const bool admitted =
      waiting_.fetch_add(1) < kMaxWaitingChecks && throttle_.Begin(address, start);
  PasswordVerdict verdict;
  if (admitted) {
    auto run = pool.Run(std::move(check));
    verdict = co_await std::move(run);
    const Clock::time_point end = Clock::now();
    throttle_.End(address, verdict.success, end);
    recordCheckTime(std::chrono::duration_cast<microseconds>(end - start));
  }
  waiting_.fetch_sub(1);
  if (admitted) co_return verdict;

  asio::steady_timer timer(co_await asio::this_coro::executor, TypicalCheckTime());
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await std::move(wait);
  co_return PasswordVerdict{};
}

}  // namespace tarnwick::server
