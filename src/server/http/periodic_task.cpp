/*
 * Runs a function again and again by passing control between two executors: a timer on a strand
 * expires, the run is posted to the work executor, and its end posts the next wait back to the
 * strand. The handlers share ownership of the state, so it outlives the PeriodicTask while one is
 * pending. The mutex guards the two flags through which Stop and a run see each other.
 */
#include "server/http/periodic_task.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <mutex>

namespace tarnwick::server {

namespace asio = boost::asio;

struct PeriodicTask::State : std::enable_shared_from_this<PeriodicTask::State> {
  State(asio::any_io_executor timers, asio::any_io_executor work, std::chrono::nanoseconds period,
        std::function<void()> run)
      : strand(asio::make_strand(std::move(timers))),
        timer(strand),
        work(std::move(work)),
        period(period),
        run(std::move(run)) {}

  // On the strand.
  void wait() {
    timer.expires_after(period);
    timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // Stop's cancel ends here. If the timer had already expired, the run is still posted and
      // runOnce finds stopped set.
      if (ec) return;
      asio::post(self->work, [self] { self->runOnce(); });
    });
  }

  // On the work executor.
  void runOnce() {
    {
      std::lock_guard lock(mutex);
      // Testing stopped and setting running under one lock leaves no gap: either Stop sees the run
      // and waits, or the run sees the stop and returns.
      if (stopped) return;
      running = true;
    }
    run();
    {
      std::lock_guard lock(mutex);
      running = false;
    }
    idle.notify_all();
    asio::post(strand, [self = shared_from_this()] {
      if (!self->isStopped()) self->wait();
    });
  }

  bool isStopped() {
    std::lock_guard lock(mutex);
    return stopped;
  }

  // Must stay declared before timer, which is constructed from it.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;  // on strand only
  asio::any_io_executor work;
  const std::chrono::nanoseconds period;
  std::function<void()> run;

  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;  // guarded by mutex
  bool running = false;  // guarded by mutex
};

PeriodicTask::PeriodicTask(asio::any_io_executor timers, asio::any_io_executor work,
                           std::chrono::nanoseconds period, std::function<void()> run)
    : state_(std::make_shared<State>(std::move(timers), std::move(work), period, std::move(run))) {}

PeriodicTask::~PeriodicTask() { Stop(); }

void PeriodicTask::Start() {
  asio::post(state_->strand, [state = state_] {
    if (!state->isStopped()) state->wait();
  });
}

void PeriodicTask::Stop() {
  {
    std::unique_lock lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    // The wait releases the mutex, which runOnce needs to clear running. Calling Stop from inside
    // run would wait for itself forever.
    state_->idle.wait(lock, [this] { return !state_->running; });
  }
  // When the network threads still run, the wait ends now; otherwise it is
  // dropped with the io_context.
  asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

}  // namespace tarnwick::server
