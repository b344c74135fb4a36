// Runs the service handler: in the foreground with console signals as stop
// requests, or under the service manager.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/platform.h"
#include "service/service_handler.h"

namespace tarnwick::service {

// Reports the start, runs the handler and reports how it ended, through the
// console reporter (foreground) or the system event reporter. Returns at once
// when the system reporter cannot be opened.
void runService(const std::string& name, bool foreground, Lifecycle& lifecycle);

// The foreground runner: stop signals become stop requests carrying the last
// reported status; the handler runs on the calling thread.
Result<void> RunForeground(const std::string& name, tarnwickService& handler);

// The service-manager runner: the handler runs on a thread of its own,
// termination signals become stop requests, and status reports are passed on
// as readiness and stopping notifications.
Result<void> RunUnderServiceManager(const std::string& name, tarnwickService& handler);

}  // namespace tarnwick::service
