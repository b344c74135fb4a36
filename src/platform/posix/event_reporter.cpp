#include "platform/event_reporter.h"

#include <syslog.h>

#include <string>

namespace tarnwick::platform {
namespace {

class SyslogReporter final : public EventReporter {
 public:
  // openlog keeps the pointer, so the identifier lives in the reporter.
  explicit SyslogReporter(std::string_view source) : ident_(source) {
    openlog(ident_.c_str(), LOG_PID, LOG_DAEMON);
  }
  SyslogReporter(const SyslogReporter&) = delete;
  SyslogReporter& operator=(const SyslogReporter&) = delete;
  ~SyslogReporter() override { Close(); }

  void Info(uint32_t, std::string_view text) override { report(LOG_INFO, text); }
  void Warning(uint32_t, std::string_view text) override { report(LOG_WARNING, text); }
  void Error(uint32_t, std::string_view text) override { report(LOG_ERR, text); }

  void Close() override {
    if (open_) closelog();
    open_ = false;
  }

 private:
  void report(int priority, std::string_view text) {
    if (!open_) return;
    // The text is data, never a format.
    syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
  }

  std::string ident_;
  bool open_ = true;
};

}  // namespace

Result<std::unique_ptr<EventReporter>> OpenSystemEventReporter(std::string_view source) {
  // openlog cannot fail; the connection to the log daemon is made at the
  // first message, and a missing daemon loses the messages quietly.
  return std::unique_ptr<EventReporter>(std::make_unique<SyslogReporter>(source));
}

}  // namespace tarnwick::platform
