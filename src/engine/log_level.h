// The level of a log line, which the dashboard uses to colour it: from
// keywords for ordinary logs, from the HTTP status for web-server access
// logs.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/log_line.h"
#include "sources/log_descriptor.h"

namespace tarnwick::engine {

enum class LogLevel : uint8_t { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

// The one-letter text the client receives: "D", "I", "W", "E", "F".
std::string_view Id(LogLevel level);

// The level of line, read from the file at path of the given source. Files
// named "access.log", "access_log", "httpd-access.log" or "apache_logs"
// (exactly) are judged by their status code, every other file by keywords.
LogLevel Level(const LogLine& line, const sources::LogDescriptor& descriptor, std::string_view path);

// The keyword rule: the earliest of "DEBUG", "WARN", "ERROR", "FATAL"; only
// when none occurs, the earliest of "Debug", "Warn", "Error", "Fatal"; else
// info.
LogLevel getLevelGeneric(std::string_view line);
// The access-log rule: the first space-separated field of exactly three
// digits is the status (below 200 debug, 2xx info, 3xx warning, 4xx error,
// 500 and above fatal); info without one.
LogLevel getLevelApacheLog(std::string_view line);

// The last element of path: for a local source both "/" and "\" separate,
// for a remote one only "/". Trailing separators are ignored; an empty path
// gives ".", a path of separators only gives its first separator.
std::string_view levelFileName(std::string_view path, bool local);

}  // namespace tarnwick::engine
