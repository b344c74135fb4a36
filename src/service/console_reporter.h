// The event reporter of a foreground run: one line per report on the
// console, like "Tarnwick.Info(1): Starting Tarnwick service".
#pragma once

#include <string>

#include "platform/platform.h"

namespace tarnwick::service {

class ConsoleReporter : public platform::EventReporter {
 public:
  // Lines go to the real console, which the start-up redirect of the
  // standard streams leaves alone.
  explicit ConsoleReporter(std::string source) : source_(std::move(source)) {}

  void Info(uint32_t eventId, std::string_view text) override { Write("Info", eventId, text); }
  void Warning(uint32_t eventId, std::string_view text) override {
    Write("Warning", eventId, text);
  }
  void Error(uint32_t eventId, std::string_view text) override { Write("Error", eventId, text); }
  void Close() override {}

 private:
  void Write(std::string_view kind, uint32_t eventId, std::string_view text);

  std::string source_;
};

}  // namespace tarnwick::service
