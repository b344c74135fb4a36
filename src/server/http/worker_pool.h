// The bounded pool that runs blocking work (file reads, searches, data-file
// transactions) off the network threads. A coroutine awaits the result:
//
//   auto read = pool.Run([path] { return ReadWholeFile(path); });
//   Result<std::string> content = co_await std::move(read);
//
// The function must not throw (our operations return Result) and must not
// touch the coroutine's locals by reference after a cancellation: capture
// by value.
//
// Why every await in the service takes two steps (name the awaitable, then
// co_await std::move(it)) instead of co_await pool.Run(...): GCC 12
// miscompiles a co_await whose operand also builds temporaries such as a
// lambda with captures, and has freed such a capture twice. Keeping each
// co_await operand a plain local avoids that; other awaits refer here.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <latch>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/threads.h"

namespace tarnwick::server {

class WorkerPool {
 public:
  enum class Priority { kNormal, kBelowNormal, kBackground };

  // kBelowNormal and kBackground lower the priority of every thread of the
  // pool (platform::SetThreadBelowNormal, platform::LowerThreadPriority)
  // before it runs any work.
  explicit WorkerPool(size_t threads, Priority priority = Priority::kNormal) : pool_(threads) {
    if (priority == Priority::kNormal) return;
    // Each thread takes one of these and holds on to it until all have
    // one, so every thread is lowered exactly once.
    // Shared: a thread may still be leaving its wait when this one returns.
    auto lowered = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
    for (size_t i = 0; i < threads; ++i) {
      boost::asio::post(pool_, [lowered, priority] {
        if (priority == Priority::kBackground) {
          platform::LowerThreadPriority();
        } else {
          platform::SetThreadBelowNormal();
        }
        lowered->arrive_and_wait();
      });
    }
    lowered->wait();
  }
  ~WorkerPool() { Join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Finishes the queued and running work, then ends the threads: nothing
  // queued is dropped (the server's Stop relies on it for recent-files
  // updates). Work posted after Join is dropped, never run. REQUIRES: no
  // work that re-queues itself for ever (a timer on this executor).
  void Join() { pool_.join(); }

  // The pool's executor, for work posted without awaiting it (recent
  // files, log followers' reads).
  boost::asio::thread_pool::executor_type Executor() { return pool_.get_executor(); }

  // Runs fn on a pool thread; the awaiting coroutine resumes on its own
  // executor with fn's result.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> Run(F fn) {
    using R = std::invoke_result_t<F&>;
    auto initiate = [this](auto handler, F work) {
      boost::asio::post(pool_, [handler = std::move(handler), work = std::move(work)]() mutable {
        R result = work();
        auto executor = boost::asio::get_associated_executor(handler);
        boost::asio::dispatch(executor,
                              [handler = std::move(handler), result = std::move(result)]() mutable {
                                std::move(handler)(std::move(result));
                              });
      });
    };
    auto operation = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
        initiate, boost::asio::use_awaitable, std::move(fn));
    co_return co_await std::move(operation);
  }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace tarnwick::server
