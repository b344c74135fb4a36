// The event reporter: where the service handler reports what happens to it
// when nobody watches a console.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// Three kinds of report, each with an event number and a text, and Close.
// Implementations are used from one thread at a time.
class EventReporter {
 public:
  virtual ~EventReporter() = default;
  virtual void Info(uint32_t eventId, std::string_view text) = 0;
  virtual void Warning(uint32_t eventId, std::string_view text) = 0;
  virtual void Error(uint32_t eventId, std::string_view text) = 0;
  // Reports after Close are dropped. Closing twice is harmless.
  virtual void Close() = 0;
};

// The system's reporter: syslog, facility daemon, with `source` ("Tarnwick")
// as the identifier of every message and the process id beside it. The
// event number is not part of the message: syslog has no field for it and
// every report of the service uses the same one. syslog is process-wide, so
// keep one system reporter open at a time.
Result<std::unique_ptr<EventReporter>> OpenSystemEventReporter(std::string_view source);

}  // namespace tarnwick::platform
