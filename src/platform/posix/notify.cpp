#include <systemd/sd-daemon.h>

#include <string>

#include "platform/process.h"

namespace tarnwick::platform {

// sd_notify returns at once when NOTIFY_SOCKET is not set, so these cost
// nothing outside systemd. Its errors are ignored: a missed notification
// must not stop the service, and systemd's own time-outs report it.

void NotifyReady() { (void)sd_notify(0, "READY=1"); }

void NotifyStopping() { (void)sd_notify(0, "STOPPING=1"); }

void NotifyStatus(std::string_view text) {
  // One datagram of newline-separated assignments: a line break in the text
  // would start another assignment.
  std::string message = "STATUS=";
  for (char c : text) message += (c == '\n' || c == '\r') ? ' ' : c;
  (void)sd_notify(0, message.c_str());
}

}  // namespace tarnwick::platform
