// The level of a log line, which the dashboard uses to colour it: from
// keywords for ordinary logs, from the HTTP status for web-server access
// logs. Which of the two rules judges a file is chosen once, from its name,
// when the log is opened; the page reader then gives every line its level.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::engine {

enum class LogLevel : uint8_t { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

// The one-letter text the client receives: "D", "I", "W", "E", "F".
std::string_view Id(LogLevel level);

// How the lines of one file are judged.
enum class LevelRule : uint8_t {
  kGeneric = 0,    // by keywords: getLevelGeneric
  kApacheLog = 1,  // by HTTP status: getLevelApacheLog
};

// Which characters separate the folders of a path: a local path may use
// either slash, a remote one only "/" (there a backslash is part of a name).
enum class PathSeparators : uint8_t { kSlashOnly, kBothSlashes };

// The rule for the file at path: files named "access.log", "access_log",
// "httpd-access.log" or "apache_logs" (exactly) are judged by their status
// code, every other file by keywords.
LevelRule LevelRuleFor(std::string_view path, PathSeparators separators);

// The level of one line's bytes under rule.
LogLevel Level(std::string_view line, LevelRule rule);

// The keyword rule: the earliest of "DEBUG", "WARN", "ERROR", "FATAL"; only
// when none occurs, the earliest of "Debug", "Warn", "Error", "Fatal"; else
// info.
LogLevel getLevelGeneric(std::string_view line);
// The access-log rule: the first space-separated field of exactly three
// digits is the status (below 200 debug, 2xx info, 3xx warning, 4xx error,
// 500 and above fatal); info without one.
LogLevel getLevelApacheLog(std::string_view line);

// The last element of path. Trailing separators are ignored; an empty path
// gives ".", a path of separators only gives its first separator.
std::string_view levelFileName(std::string_view path, PathSeparators separators);

}  // namespace tarnwick::engine
