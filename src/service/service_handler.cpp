/*
 * Runs the service from start to stop as one loop on the caller's thread. Start pending is
 * reported before the lifecycle starts and running after it; then requests are taken one by one
 * from the queue, which blocks while it is empty. Answers go to the status sink and texts to the
 * event reporter. No state is kept between requests, so pause and continue change only what is
 * reported.
 */
#include "service/service_handler.h"

#include <chrono>
#include <thread>

#include "base/format.h"

namespace tarnwick::service {
namespace {

constexpr uint32_t kEventId = 1;
// Between the two identical answers to an interrogation.
constexpr auto kInterrogatePause = std::chrono::milliseconds(100);

}  // namespace

std::pair<bool, uint32_t> tarnwickService::Execute(const std::vector<std::string>&,
                                                   RequestQueue& requests,
                                                   const StatusSink& statuses) {
  statuses(Status{State::kStartPending, 0});
  int port = lifecycle_.Start();
  statuses(Status{State::kRunning, kAcceptAll});
  if (foreground_ && port > 0) {
    const std::string rule(31, '-');
    reporter_.Info(kEventId, rule);
    reporter_.Info(kEventId, Format("Server started on port [ %d ]", port));
    reporter_.Info(kEventId, rule);
  }
  reporter_.Info(kEventId, "Service started");

  for (;;) {
    ControlRequest request = requests.Pop();
    switch (static_cast<Control>(request.code)) {
      case Control::kStop:
      case Control::kShutdown:
        lifecycle_.Stop();
        statuses(Status{State::kStopPending, 0});
        return {false, 0};
      case Control::kPause:
        // Nothing is paused: the web server keeps serving.
        statuses(Status{State::kPaused, kAcceptAll});
        break;
      case Control::kContinue:
        statuses(Status{State::kRunning, kAcceptAll});
        break;
      case Control::kInterrogate:
        // The answer is the status that came with the request, not one tracked here; whoever
        // queues the request must fill it in.
        statuses(request.currentStatus);
        std::this_thread::sleep_for(kInterrogatePause);
        statuses(request.currentStatus);
        break;
      // The cast accepts numbers without an enumerator; they end up here, are reported and leave
      // the loop running.
      default:
        reporter_.Error(kEventId, Format("Unexpected control request #%d", request.code));
        break;
    }
  }
}

}  // namespace tarnwick::service
