/*
 * Turns each report into one formatted string and hands it to the console in a single call.
 */
#include "service/console_reporter.h"

#include "base/format.h"

namespace tarnwick::service {

void ConsoleReporter::Write(std::string_view kind, uint32_t eventId, std::string_view text) {
  platform::WriteAll(platform::RealStdout(),
                     Format("%s.%s(%d): %s\n", source_, kind, eventId, text));
}

}  // namespace tarnwick::service
