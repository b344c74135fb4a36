// Start-up and shutdown: the fixed order in which the long-lived parts of
// the system are built and torn down.
#pragma once

#include "service/service_handler.h"

namespace tarnwick::service {

// Builds every long-lived component and starts the web server, or ends the
// process (status 1 or 2) with the reason on standard error. Runs once.
// Returns the web server's port, 0 while there is none.
int mainStart();

// Stops the web server, closes the stores and the data file, and logs the
// shutdown. In developer mode it does not return: the process exits with
// status 0. Runs once, after mainStart.
void mainStop();

// The Lifecycle the service handler drives: mainStart and mainStop.
class SystemLifecycle : public Lifecycle {
 public:
  int Start() override { return mainStart(); }
  void Stop() override { mainStop(); }
};

}  // namespace tarnwick::service
