#include "service/runner.h"

#include <memory>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "service/console_reporter.h"

namespace tarnwick::service {
namespace {

constexpr uint32_t kEventId = 1;

// Turns every stop signal into a stop request carrying the last status. The
// thread lives until the process ends.
void StartSignalForwarder(RequestQueue& requests, std::shared_ptr<std::mutex> mu,
                          std::shared_ptr<Status> last) {
  std::thread([&requests, mu, last] {
    for (;;) {
      platform::WaitForStopSignal();
      Status current;
      {
        std::lock_guard lock(*mu);
        current = *last;
      }
      requests.Push(ControlRequest{static_cast<uint32_t>(Control::kStop), 0, current});
    }
  }).detach();
}

Result<void> ExitCodeResult(std::pair<bool, uint32_t> exit) {
  if (exit.second != 0) return Fail(ErrnoError(static_cast<int>(exit.second)));
  return Ok();
}

}  // namespace

Result<void> RunForeground(const std::string& name, tarnwickService& handler) {
  // The queue outlives the handler: the signal thread keeps a reference.
  static RequestQueue* requests = new RequestQueue();
  auto mu = std::make_shared<std::mutex>();
  auto last = std::make_shared<Status>();
  StartSignalForwarder(*requests, mu, last);
  StatusSink remember = [mu, last](const Status& status) {
    std::lock_guard lock(*mu);
    *last = status;
  };
  return ExitCodeResult(handler.Execute({name}, *requests, remember));
}

Result<void> RunUnderServiceManager(const std::string& name, tarnwickService& handler) {
  static RequestQueue* requests = new RequestQueue();
  auto mu = std::make_shared<std::mutex>();
  auto last = std::make_shared<Status>();
  StartSignalForwarder(*requests, mu, last);
  StatusSink notify = [mu, last](const Status& status) {
    {
      std::lock_guard lock(*mu);
      *last = status;
    }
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
  std::thread worker([&] { exit = handler.Execute({name}, *requests, notify); });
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
  Result<void> result = foreground ? RunForeground(name, handler)
                                   : RunUnderServiceManager(name, handler);
  if (!result) {
    reporter->Error(kEventId, Format("%s service failed: %v", name, result.error()));
  } else {
    reporter->Info(kEventId, Format("%s service stopped", name));
  }
  reporter->Close();
}

}  // namespace tarnwick::service
