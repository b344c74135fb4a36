// The service handler: reports the service states, starts the system,
// answers control requests one at a time and stops the system.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "service/service_status.h"

namespace tarnwick::service {

// What the handler starts and stops. The real one runs the start-up and
// shutdown sequences; tests give their own.
class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  // Builds and starts the system (ends the process on failure). Returns the
  // web server's port when one is listening, 0 otherwise.
  virtual int Start() = 0;
  // Stops the system. In developer mode it does not return.
  virtual void Stop() = 0;
};

class tarnwickService {
 public:
  tarnwickService(Lifecycle& lifecycle, platform::EventReporter& reporter, bool foreground)
      : lifecycle_(lifecycle), reporter_(reporter), foreground_(foreground) {}
  tarnwickService(const tarnwickService&) = delete;
  tarnwickService& operator=(const tarnwickService&) = delete;

  // Runs until a stop or shutdown request has been handled. Returns whether
  // the exit code is service-specific, and the exit code: always (false, 0).
  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args, RequestQueue& requests,
                                    const StatusSink& statuses);

 private:
  Lifecycle& lifecycle_;
  platform::EventReporter& reporter_;
  bool foreground_;
};

}  // namespace tarnwick::service
