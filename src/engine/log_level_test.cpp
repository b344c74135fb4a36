/*
 * Pins down the level rules with tables of input and expected level, and prints the input when a
 * row fails. The two scanners are first tested directly; the choice of rule is then tested through
 * LevelRuleFor and Level together, as a caller would chain them.
 */
#include "engine/log_level.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::engine {
namespace {

// Keywords match inside longer words: "WARNING" counts through "WARN" and "EERROR" through the
// "ERROR" at index 1. The rows that mix cases show that an upper-case word wins over an earlier
// capitalised one, as in "Error: WARN".
TEST(LogLevelTest, GenericRule) {
  const std::pair<const char*, LogLevel> cases[] = {
      {"2017-01-01 ERROR something DEBUG", LogLevel::kError},
      {"DEBUG then ERROR", LogLevel::kDebug},
      {"Warning: disk Error", LogLevel::kWarning},
      {"Error: WARN", LogLevel::kWarning},
      {"error warn", LogLevel::kInfo},
      {"INFO all good", LogLevel::kInfo},
      {"WARNING low disk", LogLevel::kWarning},
      {"3 Errors", LogLevel::kError},
      {"FATAL: gone", LogLevel::kFatal},
      {"Fatal then Debug", LogLevel::kFatal},
      {"xDEBUGx", LogLevel::kDebug},
      {"", LogLevel::kInfo},
      {"Fatal x Error y DEBUG", LogLevel::kDebug},
      {"EERROR", LogLevel::kError},
      {"DEBU WAR ERRO FATA Debu Erro", LogLevel::kInfo},
      {"Debu Warn", LogLevel::kWarning},
      {"ending in ERRO", LogLevel::kInfo},
      {"ending in FATAL", LogLevel::kFatal},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(getLevelGeneric(line), want) << line;
}

// The 512 after a status is never looked at, because the first three-digit field decides. "2000"
// and "40x" fail on length and on a non-digit, and "a  404" has an empty field between its two
// spaces.
TEST(LogLevelTest, AccessLogRule) {
  const std::pair<const char*, LogLevel> cases[] = {
      {"127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 404 512",
       LogLevel::kError},
      {"127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 512",
       LogLevel::kInfo},
      {"127.0.0.1 - - [x] \"GET / HTTP/1.1\" 301 0", LogLevel::kWarning},
      {"127.0.0.1 - - [x] \"GET / HTTP/1.1\" 503 0", LogLevel::kFatal},
      {"127.0.0.1 - - [x] \"GET / HTTP/1.1\" 100 0", LogLevel::kDebug},
      {"127.0.0.1 - - [x] \"GET / HTTP/1.1\" 2000 40x", LogLevel::kInfo},
      {"ERROR but no status", LogLevel::kInfo},
      {"a  404", LogLevel::kError},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(getLevelApacheLog(line), want) << line;
}

TEST(LogLevelTest, RuleChosenByFileName) {
  constexpr auto kLocal = PathSeparators::kBothSlashes;
  constexpr auto kRemote = PathSeparators::kSlashOnly;
  // Holds a 404 but none of the keywords, so the level reveals the rule that was chosen: kError
  // means by status, kInfo means by keywords.
  const std::string_view line = "1.2.3.4 - - [x] \"GET / HTTP/1.1\" 404 512";
  struct Case {
    PathSeparators separators;
    const char* path;
    LogLevel want;
  };
  const Case cases[] = {
      {kLocal, "/var/log/apache2/access.log", LogLevel::kError},
      {kLocal, "C:\\logs\\access_log", LogLevel::kError},
      {kLocal, "C:\\logs\\httpd-access.log\\", LogLevel::kError},
      {kLocal, "apache_logs", LogLevel::kError},
      {kLocal, "/var/log/Access.log", LogLevel::kInfo},
      {kLocal, "/var/log/access.log.1", LogLevel::kInfo},
      {kRemote, "/var/log/access.log", LogLevel::kError},
      {kRemote, "C:\\logs\\access.log", LogLevel::kInfo},
      {kRemote, "/logs/access_log//", LogLevel::kError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Level(line, LevelRuleFor(c.path, c.separators)), c.want) << c.path;
}

TEST(LogLevelTest, FileNames) {
  constexpr auto kLocal = PathSeparators::kBothSlashes;
  constexpr auto kRemote = PathSeparators::kSlashOnly;
  EXPECT_EQ(levelFileName("", kLocal), ".");
  EXPECT_EQ(levelFileName("", kRemote), ".");
  EXPECT_EQ(levelFileName("///", kRemote), "/");
  // With "/" as the sole separator the backslash belongs to the name, so nothing is cut off; the
  // local case below splits the same text.
  EXPECT_EQ(levelFileName("a\\b", kRemote), "a\\b");
  EXPECT_EQ(levelFileName("a\\b", kLocal), "b");
  EXPECT_EQ(levelFileName("/x/y/", kRemote), "y");
}

TEST(LogLevelTest, Ids) {
  EXPECT_EQ(Id(LogLevel::kDebug), "D");
  EXPECT_EQ(Id(LogLevel::kInfo), "I");
  EXPECT_EQ(Id(LogLevel::kWarning), "W");
  EXPECT_EQ(Id(LogLevel::kError), "E");
  EXPECT_EQ(Id(LogLevel::kFatal), "F");
}

}  // namespace
}  // namespace tarnwick::engine
