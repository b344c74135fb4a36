#include "engine/log_level.h"

#include <array>
#include <optional>

namespace tarnwick::engine {

std::string_view Id(LogLevel level) {
  static constexpr std::array<std::string_view, 5> kIds = {"D", "I", "W", "E", "F"};
  auto index = static_cast<size_t>(level);
  return index < kIds.size() ? kIds[index] : "I";
}

namespace {

bool IsSeparator(char c, PathSeparators separators) {
  return c == '/' || (separators == PathSeparators::kBothSlashes && c == '\\');
}

}  // namespace

// One pass over the line. The four words of each set start with four
// different letters, and each capitalised word with the letter of its
// upper-case twin, so the first place where an upper-case word starts
// decides at once, and the first place of a capitalised word decides only
// when no upper-case word follows anywhere.
LogLevel getLevelGeneric(std::string_view line) {
  static constexpr std::string_view kUpper[] = {"DEBUG", "WARN", "ERROR", "FATAL"};
  static constexpr std::string_view kCapitalised[] = {"Debug", "Warn", "Error", "Fatal"};
  static constexpr LogLevel kLevels[] = {LogLevel::kDebug, LogLevel::kWarning, LogLevel::kError, LogLevel::kFatal};
  std::optional<LogLevel> capitalised;
  for (size_t i = 0; i < line.size(); ++i) {
    size_t word;
    switch (line[i]) {
      case 'D': word = 0; break;
      case 'W': word = 1; break;
      case 'E': word = 2; break;
      case 'F': word = 3; break;
      default: continue;
    }
    const std::string_view rest = line.substr(i);
    if (rest.starts_with(kUpper[word])) return kLevels[word];
    if (!capitalised && rest.starts_with(kCapitalised[word])) capitalised = kLevels[word];
  }
  return capitalised.value_or(LogLevel::kInfo);
}

LogLevel getLevelApacheLog(std::string_view line) {
  size_t start = 0;
  for (;;) {
    size_t end = line.find(' ', start);
    std::string_view field = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (field.size() == 3 && field[0] >= '0' && field[0] <= '9' && field[1] >= '0' && field[1] <= '9' &&
        field[2] >= '0' && field[2] <= '9') {
      int status = (field[0] - '0') * 100 + (field[1] - '0') * 10 + (field[2] - '0');
      if (status < 200) return LogLevel::kDebug;
      if (status < 300) return LogLevel::kInfo;
      if (status < 400) return LogLevel::kWarning;
      if (status < 500) return LogLevel::kError;
      return LogLevel::kFatal;
    }
    if (end == std::string_view::npos) return LogLevel::kInfo;
    start = end + 1;
  }
}

std::string_view levelFileName(std::string_view path, PathSeparators separators) {
  if (path.empty()) return ".";
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1], separators)) --end;
  if (end == 0) return path.substr(0, 1);  // separators only: a single one
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1], separators)) --start;
  return path.substr(start, end - start);
}

LevelRule LevelRuleFor(std::string_view path, PathSeparators separators) {
  const std::string_view name = levelFileName(path, separators);
  const bool accessLog = name == "access.log" || name == "access_log" || name == "httpd-access.log" || name == "apache_logs";
  return accessLog ? LevelRule::kApacheLog : LevelRule::kGeneric;
}

LogLevel Level(std::string_view line, LevelRule rule) {
  return rule == LevelRule::kApacheLog ? getLevelApacheLog(line) : getLevelGeneric(line);
}

}  // namespace tarnwick::engine
