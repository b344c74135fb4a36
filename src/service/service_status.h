// The service-manager vocabulary the handler speaks: states, accepted
// controls, control requests and status records, with the numbers the
// service control protocol uses.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tarnwick::service {

enum class State : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kPaused = 7,
};

// Accepted-controls bits.
inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptPauseContinue = 0x2;
inline constexpr uint32_t kAcceptShutdown = 0x4;
inline constexpr uint32_t kAcceptAll = kAcceptStop | kAcceptPauseContinue | kAcceptShutdown;

enum class Control : uint32_t {
  kStop = 1,
  kPause = 2,
  kContinue = 3,
  kInterrogate = 4,
  kShutdown = 5,
};

struct Status {
  State state = State::kStopped;
  uint32_t accepts = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;

  bool operator==(const Status&) const = default;
};

struct ControlRequest {
  uint32_t code = 0;
  uint32_t eventType = 0;
  Status currentStatus;
};

// Requests reach the handler one at a time, strictly in order.
class RequestQueue {
 public:
  void Push(ControlRequest request) {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    ready_.notify_one();
  }

  ControlRequest Pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return !requests_.empty(); });
    ControlRequest request = requests_.front();
    requests_.pop_front();
    return request;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<ControlRequest> requests_;  // guarded by mu_
};

// Where the handler's status reports go: the service manager, or the
// foreground runner that only remembers the last one.
using StatusSink = std::function<void(const Status&)>;

}  // namespace tarnwick::service
