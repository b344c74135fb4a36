/*
 * Ends the process after a last line on standard error. Fatal and FatalLine share one timestamp
 * layout, so a caller that must return a status itself can still write the same line.
 */
#include "service/abort.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "base/format.h"
#include "platform/platform.h"

namespace tarnwick::service {

void Abort(std::string_view message) {
  platform::WriteAll(platform::RealStderr(), std::string(message) + "\n");
  // _exit runs no destructors or atexit handlers and flushes no stdio buffers, so the message goes
  // straight to the descriptor first.
  _exit(2);
}

std::string FatalLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0. The stamp and its space take 20 characters.
  return Format("%04d/%02d/%02d %02d:%02d:%02d %s\n", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, message);
}

void Fatal(std::string_view message) {
  platform::WriteAll(platform::RealStderr(), FatalLine(message));
  _exit(1);
}

}  // namespace tarnwick::service
