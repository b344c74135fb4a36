// The session store's periodic tasks: timers on an io_context, runs on a
// worker pool, nothing after Stop.
#include "server/api/session_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "logging/manager.h"
#include "server/http/periodic_task.h"
#include "sessions/session_data.h"
#include "sessions/session_file.h"
#include "testing/temp_dir.h"

namespace tarnwick::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits, within a bounded time, until done() holds.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds timeout = 10s) {
  // The deadline uses the steady clock, so a change of the system time neither shortens nor
  // stretches it. done() is tested before the deadline, so a condition that already holds succeeds
  // even with a timeout of zero.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PeriodicTaskTest, RunsOnThePoolBetweenStartAndStopOnly) {
  asio::io_context io;
  asio::thread_pool pool(1);
  // Keeps io.run() from returning while no timer is pending. It is made before the network thread
  // starts, which would otherwise find nothing to do and end at once.
  auto work = asio::make_work_guard(io);
  std::thread network([&] { io.run(); });
  std::atomic<int> runs{0};
  std::atomic<bool> onNetworkThread{false};
  {
    PeriodicTask task(io.get_executor(), pool.get_executor(), 1ms, [&] {
      if (std::this_thread::get_id() == network.get_id()) onNetworkThread = true;
      ++runs;
    });
    task.Stop();  // without Start: nothing to do
    PeriodicTask ticking(io.get_executor(), pool.get_executor(), 1ms, [&] { ++runs; });
    ticking.Start();
    // Three runs rather than one show that the timer is set again after it fires.
    EXPECT_TRUE(WaitFor([&] { return runs >= 3; })) << "the task ran on its own";
    ticking.Stop();
    task.Start();  // stopped: Start does nothing
  }
  // Read once both tasks are destroyed, so a run that starts later shows up as a difference in the
  // check below.
  const int afterStop = runs;
  // Whatever was queued has run once both executors are drained.
  work.reset();
  // The network thread is joined before the pool because a timer handler there can still post work
  // to the pool. Joining the pool first could miss that last job.
  network.join();
  pool.join();
  EXPECT_EQ(runs, afterStop) << "nothing runs after Stop";
  EXPECT_FALSE(onNetworkThread);
}

TEST(SessionManagerTest, ReaperDeletesExpiredSessionsOnItsOwn) {
  tarnwick::testing::TempDir dir;
  const std::string path = dir.Join("sessions.dat");
  {
    auto db = sessions::OpenSessionFile(path);
    ASSERT_TRUE(db);
    // Both stamps lie at the very start of the time scale, so the record has long expired when the
    // manager first looks at it.
    auto record = sessions::EncodeSessionData(
        sessions::SessionData{.values = {}, .createdAt = 1, .lastAccessAt = 1});
    ASSERT_TRUE(record);
    auto put = (*db)->Update([&](kv::Tx& tx) -> Result<void> {
      auto bucket = tx.CreateBucketIfNotExists("sessions");
      if (!bucket) return Fail(bucket.error());
      return (*bucket)->Put("old", *record);
    });
    ASSERT_TRUE(put);
    ASSERT_TRUE((*db)->Close());
  }
  auto logs = logging::Manager::NewFile(dir.Join("tarnwick.log"),
                                        {{"tarnwick", "Tarnwick", logging::kDebug}});
  ASSERT_TRUE(logs);
  asio::io_context io;
  asio::thread_pool pool(1);
  auto work = asio::make_work_guard(io);
  std::thread network([&] { io.run(); });
  logging::Logger* logger = (*logs)->ForCategory("tarnwick");
  auto manager =
      NewSessionManager(logger, sessions::OpenOrRecreateSessionFile(*logger, path), 1h, 5ms);
  ASSERT_TRUE(manager->HasStore());
  manager->Start(io.get_executor(), pool.get_executor());
  // The log is polled because the manager holds the session file while it runs. The message only
  // announces a purge; whether the record is really gone is read from the file after Stop and both
  // joins.
  EXPECT_TRUE(WaitFor([&] {
    return tarnwick::testing::ReadFile(dir.Join("tarnwick.log"))
               .find("Purging expired session: ") != std::string::npos;
  })) << "the reaper ran on its own";
  manager->Stop();
  work.reset();
  network.join();
  pool.join();
  auto db = sessions::OpenSessionFile(path);
  ASSERT_TRUE(db);
  // Starts as true so that a read whose callback did not run cannot pass for a deletion. A missing
  // bucket does count as deleted.
  bool found = true;
  auto read = (*db)->View([&](kv::Tx& tx) -> Result<void> {
    kv::Bucket* bucket = tx.GetBucket("sessions");
    found = bucket != nullptr && bucket->Get("old").has_value();
    return Ok();
  });
  EXPECT_TRUE(read);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace tarnwick::server
