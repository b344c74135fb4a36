#include <system_error>
#include <thread>

#include "remote/remote_files.h"

namespace tarnwick::remote {

bool Tasks::Run(std::function<void(std::stop_token)> task) {
  std::stop_token token;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    ++running_;
    token = stop_.get_token();
  }
  try {
    std::thread([this, task = std::move(task), token]() mutable {
      task(token);
      task = nullptr;  // what the task holds goes before Stop may return
      // Notified under the lock: once it is released, Stop may return and
      // this object may be gone.
      std::lock_guard lock(mu_);
      --running_;
      idle_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
    return false;
  }
  return true;
}

void Tasks::Stop() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  stop_.request_stop();
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tarnwick::remote
