/*
 * Judges log lines in two stages: LevelRuleFor cuts a path down to its last element and picks a
 * rule by exact name, then Level hands a line to the scanner for that rule. Both scanners fall
 * back to kInfo when nothing in the line decides. No state is kept between calls, so the caller
 * carries the rule from one stage to the next.
 */
#include "engine/log_level.h"

#include <array>

namespace tarnwick::engine {

std::string_view Id(LogLevel level) {
  static constexpr std::array<std::string_view, 5> kIds = {"D", "I", "W", "E", "F"};
  // The enum value doubles as the index, so kIds must stay in the enum's numeric order. A value
  // outside 0..4, possible through a cast, yields "I" instead of a read past the array.
  auto index = static_cast<size_t>(level);
  return index < kIds.size() ? kIds[index] : "I";
}

namespace {

LogLevel Earliest(std::string_view line, const std::array<std::string_view, 4>& words,
                  bool& found) {
  // Parallel to words: a new order here must be matched in kUpper and kCapitalised.
  static constexpr LogLevel kLevels[] = {LogLevel::kDebug, LogLevel::kWarning, LogLevel::kError,
                                         LogLevel::kFatal};
  size_t best = std::string_view::npos;
  LogLevel level = LogLevel::kInfo;
  for (size_t i = 0; i < words.size(); ++i) {
    size_t at = line.find(words[i]);
    // npos is the largest size_t, so an absent word cannot win. In "2017-01-01 ERROR something
    // DEBUG", DEBUG sets best to 27 and ERROR then lowers it to 11.
    if (at < best) {
      best = at;
      level = kLevels[i];
    }
  }
  found = best != std::string_view::npos;
  return level;
}

bool IsSeparator(char c, PathSeparators separators) {
  return c == '/' || (separators == PathSeparators::kBothSlashes && c == '\\');
}

}  // namespace

LogLevel getLevelGeneric(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kUpper = {"DEBUG", "WARN", "ERROR", "FATAL"};
  static constexpr std::array<std::string_view, 4> kCapitalised = {"Debug", "Warn", "Error",
                                                                   "Fatal"};
  bool found;
  LogLevel level = Earliest(line, kUpper, found);
  if (found) return level;
  level = Earliest(line, kCapitalised, found);
  return found ? level : LogLevel::kInfo;
}

LogLevel getLevelApacheLog(std::string_view line) {
  size_t start = 0;
  for (;;) {
    size_t end = line.find(' ', start);
    std::string_view field =
        line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (field.size() == 3 && field[0] >= '0' && field[0] <= '9' && field[1] >= '0' &&
        field[1] <= '9' && field[2] >= '0' && field[2] <= '9') {
      int status = (field[0] - '0') * 100 + (field[1] - '0') * 10 + (field[2] - '0');
      if (status < 200) return LogLevel::kDebug;
      if (status < 300) return LogLevel::kInfo;
      if (status < 400) return LogLevel::kWarning;
      if (status < 500) return LogLevel::kError;
      return LogLevel::kFatal;
    }
    // Tested after the field, so a status that ends the line still counts. Past this point end + 1
    // is at most line.size(), which keeps substr from throwing.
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
  // A view into path, valid only as long as the caller's characters are.
  return path.substr(start, end - start);
}

LevelRule LevelRuleFor(std::string_view path, PathSeparators separators) {
  const std::string_view name = levelFileName(path, separators);
  const bool accessLog = name == "access.log" || name == "access_log" ||
                         name == "httpd-access.log" || name == "apache_logs";
  return accessLog ? LevelRule::kApacheLog : LevelRule::kGeneric;
}

LogLevel Level(std::string_view line, LevelRule rule) {
  return rule == LevelRule::kApacheLog ? getLevelApacheLog(line) : getLevelGeneric(line);
}

}  // namespace tarnwick::engine
