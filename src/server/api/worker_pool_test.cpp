#include "server/http/worker_pool.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/threads.h"
#include "server/api/server_context.h"

namespace tarnwick::server {
namespace {

using platform::ThreadUrgency;

// How urgent the threads of pool are, asked on as many tasks as it has
// threads.
std::vector<ThreadUrgency> UrgencyOf(WorkerPool& pool, size_t tasks) {
  std::vector<std::future<ThreadUrgency>> answers;
  for (size_t i = 0; i < tasks; ++i) {
    auto promise = std::make_shared<std::promise<ThreadUrgency>>();
    answers.push_back(promise->get_future());
    boost::asio::post(pool.Executor(),
                      [promise] { promise->set_value(platform::CurrentThreadUrgency()); });
  }
  std::vector<ThreadUrgency> out;
  for (auto& answer : answers) out.push_back(answer.get());
  return out;
}

// Password checks give way to pages and the network, but never wait behind
// a search: with two searches busy on two cores, a login that shared their
// idle class took seconds.
TEST(WorkerPoolTest, EachPoolRunsAtItsOwnUrgency) {
  ServerContext context;
  struct Case {
    const char* name;
    WorkerPool& pool;
    ThreadUrgency want;
  } cases[] = {
      {"workers", context.workers, ThreadUrgency::kNormal},
      {"pageWorkers", context.pageWorkers, ThreadUrgency::kNormal},
      {"loginWorkers", context.loginWorkers, ThreadUrgency::kBelowNormal},
      {"searchWorkers", context.searchWorkers, ThreadUrgency::kBackground},
  };
  for (const Case& c : cases) {
    for (ThreadUrgency got : UrgencyOf(c.pool, 8)) EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::server
