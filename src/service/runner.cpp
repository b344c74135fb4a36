/*
 * Connects stop signals and status reports to the service handler. Both runners start a detached
 * thread that waits for signals and pushes a stop request into the queue given to Execute. That
 * thread and the handler share the last reported status: the sink passed to Execute stores it and
 * the thread copies it into each request, both under the mutex. runService picks the reporter and
 * the runner; the reporter has to outlive the handler, which keeps a reference to it.
 */
#include "service/runner.h"

#include <memory>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "service/console_reporter.h"

namespace tarnwick::service {
namespace {

constexpr uint32_t kEventId = 1;

// The request queue of a run and the last status the handler reported.
// Stop signals become stop requests carrying that status; the forwarding
// thread lives until the process ends, so this state is never freed.
struct StopRequests {
  RequestQueue queue;
  std::mutex mu;
  Status last;  // guarded by mu

  void Remember(const Status& status) {
    std::lock_guard lock(mu);
    last = status;
  }
};

StopRequests& StartSignalForwarder() {
  auto* requests = new StopRequests();
  std::thread([requests] {
    for (;;) {
      platform::WaitForStopSignal();
      Status current;
      {
        std::lock_guard lock(requests->mu);
        current = requests->last;
      }
      requests->queue.Push(ControlRequest{static_cast<uint32_t>(Control::kStop), 0, current});
    }
  }).detach();
  return *requests;
}

Result<void> ExitCodeResult(std::pair<bool, uint32_t> exit) {
  // Only the code decides; the flag beside it is not looked at. A code such as 2 is taken as an
  // errno value and becomes the error for it.
  if (exit.second != 0) return Fail(ErrnoError(static_cast<int>(exit.second)));
  return Ok();
}

}  // namespace

Result<void> RunForeground(const std::string& name, tarnwickService& handler) {
  StopRequests& requests = StartSignalForwarder();
  StatusSink remember = [&requests](const Status& status) { requests.Remember(status); };
  return ExitCodeResult(handler.Execute({name}, requests.queue, remember));
}

Result<void> RunUnderServiceManager(const std::string& name, tarnwickService& handler) {
  StopRequests& requests = StartSignalForwarder();
  StatusSink notify = [&requests](const Status& status) {
    requests.Remember(status);
    switch (status.state) {
      case State::kRunning:
        platform::NotifyReady();
        platform::NotifyStatus("Running");
        break;
      case State::kPaused:
        platform::NotifyStatus("Paused");
        break;
      case State::kStopPending:
        platform::NotifyStopping();
        break;
      default:
        break;
    }
  };
  std::pair<bool, uint32_t> exit{false, 0};
  std::thread worker([&] { exit = handler.Execute({name}, requests.queue, notify); });
  // The worker writes exit without a lock; join waits for it to end and makes that write visible
  // to the read below.
  worker.join();
  return ExitCodeResult(exit);
}

void runService(const std::string& name, bool foreground, Lifecycle& lifecycle) {
  std::unique_ptr<platform::EventReporter> reporter;
  if (foreground) {
    reporter = std::make_unique<ConsoleReporter>(name);
  } else {
    auto opened = platform::OpenSystemEventReporter(name);
    if (!opened) return;
    reporter = std::move(*opened);
  }
  reporter->Info(kEventId, Format("Starting %s service", name));
  tarnwickService handler(lifecycle, *reporter, foreground);
  Result<void> result =
      foreground ? RunForeground(name, handler) : RunUnderServiceManager(name, handler);
  if (!result) {
    reporter->Error(kEventId, Format("%s service failed: %v", name, result.error()));
  } else {
    reporter->Info(kEventId, Format("%s service stopped", name));
  }
  reporter->Close();
}

}  // namespace tarnwick::service
