// PeriodicTask runs a blocking function every period without a thread of
// its own: the wait is a timer on the network executor (the io_context),
// the run goes to the blocking-work pool, and the next wait starts when the
// run ends, so runs never overlap and a slow run delays the next instead of
// piling up. The session store's reaper and extender are two of these.
//
//   PeriodicTask reaper(io.get_executor(), workers.Executor(), 60s, [&] { store.ReapOnce(); });
//   reaper.Start();
//   ...
//   reaper.Stop();  // no run starts after this; one in progress is waited for
//
// Thread safety: Start and Stop are called by the owner, on one thread.
// Stop also works when the executors no longer run (the server stops its
// network threads before the session store).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::server {

class PeriodicTask {
 public:
  PeriodicTask(boost::asio::any_io_executor timers, boost::asio::any_io_executor work,
               std::chrono::nanoseconds period, std::function<void()> run);
  ~PeriodicTask();  // stops
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // The first run comes one period after Start. Once only.
  void Start();
  // Ends the task: waits for a run in progress, and none starts afterwards.
  // Safe to call again, or without Start.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the pending wait and run
};

}  // namespace tarnwick::server
