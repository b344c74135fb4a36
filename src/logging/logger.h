// A Logger writes the lines of one category through its Manager.
//
//   logger->Infof("Listening on %s:%d", address, port);
//   logger->Error("Could not open ", path, ": ", err);
//
// Thread-safe: any thread may log or change the level at any time.
#pragma once

#include <shared_mutex>
#include <string>

#include "base/format.h"
#include "logging/level.h"

namespace tarnwick::logging {

// One entry of the category list a Manager is built with.
struct Category {
  std::string id;        // key the logger is found under
  std::string name;      // shown in every line of the category
  Level level = kDebug;  // the logger's initial level
};

class Manager;

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // One line each. The unformatted forms join the values' default forms,
  // with a blank between two neighbours only when neither is a text; the
  // "f" forms fill a checked printf-style format. The level test comes
  // first, so a line below the level costs no formatting. Write errors are
  // not reported: the line is lost.
  template <class... A>
  void Debug(const A&... values) {
    if (allow(kDebug)) write(kDebug, FormatValues(values...));
  }
  template <class... A>
  void Info(const A&... values) {
    if (allow(kInfo)) write(kInfo, FormatValues(values...));
  }
  template <class... A>
  void Warn(const A&... values) {
    if (allow(kWarn)) write(kWarn, FormatValues(values...));
  }
  template <class... A>
  void Error(const A&... values) {
    if (allow(kError)) write(kError, FormatValues(values...));
  }
  template <class... A>
  void Debugf(FormatString<A...> format, const A&... values) {
    if (allow(kDebug)) write(kDebug, Format<A...>(format, values...));
  }
  template <class... A>
  void Infof(FormatString<A...> format, const A&... values) {
    if (allow(kInfo)) write(kInfo, Format<A...>(format, values...));
  }
  template <class... A>
  void Warnf(FormatString<A...> format, const A&... values) {
    if (allow(kWarn)) write(kWarn, Format<A...>(format, values...));
  }
  template <class... A>
  void Errorf(FormatString<A...> format, const A&... values) {
    if (allow(kError)) write(kError, Format<A...>(format, values...));
  }

  // The lowest level written; kOff (or more) silences the logger.
  void SetLevel(Level level);
  Level GetLevel() const;

  const Category& GetCategory() const { return category_; }
  // "[" + name + padding + "] ", the same width for every category of the
  // manager.
  const std::string& Prefix() const { return prefix_; }

 private:
  friend class Manager;
  Logger(Manager& manager, Category category, std::string prefix);

  bool allow(Level level) const;
  void write(Level level, const std::string& message);

  Manager& manager_;
  const Category category_;
  const std::string prefix_;
  mutable std::shared_mutex muMinLevel_;
  Level minLevel_;  // guarded by muMinLevel_
};

}  // namespace tarnwick::logging
