/*
 * Checks the level rules, the choice between them, the path splitting and the one-letter texts.
 * Most tests walk a table of inputs and expected results with EXPECT_EQ, so one failing row does
 * not stop the rest, and the streamed line or path tells which row failed. The rules are first
 * tested directly, then through Level.
 */
#include "engine/log_level.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::engine {
namespace {

TEST(LogLevelTest, GenericRule) {
  // Matching is case-sensitive and ignores word boundaries: "WARNING" and "xDEBUGx" hit, "error
  // warn" does not. "Error: WARN" gives warning because an upper-case word beats an earlier
  // capitalised one.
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
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(getLevelGeneric(line), want) << line;
}

TEST(LogLevelTest, AccessLogRule) {
  // In "404 512" the first three-digit field decides. "2000" fails on length, "40x" on its last
  // character, and the double space in "a  404" yields an empty field that is skipped.
  const std::pair<const char*, LogLevel> cases[] = {
      {"127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 404 512", LogLevel::kError},
      {"127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 512", LogLevel::kInfo},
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
  // The backslash rows below need a default descriptor to have protocol kLocal.
  sources::LogDescriptor local;
  sources::LogDescriptor remote;
  remote.protocol = sources::LogProtocol::kSsh;
  // The status rule makes this line an error, the keyword rule info, so the result shows which one
  // ran. Level reads only Value, so the zero offsets don't matter.
  const LogLine line{"1.2.3.4 - - [x] \"GET / HTTP/1.1\" 404 512", 0, 0};
  struct Case {
    const sources::LogDescriptor* descriptor;
    const char* path;
    LogLevel want;
  };
  const Case cases[] = {
      {&local, "/var/log/apache2/access.log", LogLevel::kError},
      {&local, "C:\\logs\\access_log", LogLevel::kError},
      {&local, "C:\\logs\\httpd-access.log\\", LogLevel::kError},
      {&local, "apache_logs", LogLevel::kError},
      {&local, "/var/log/Access.log", LogLevel::kInfo},
      {&local, "/var/log/access.log.1", LogLevel::kInfo},
      {&remote, "/var/log/access.log", LogLevel::kError},
      {&remote, "C:\\logs\\access.log", LogLevel::kInfo},
      {&remote, "/logs/access_log//", LogLevel::kError},
  };
  for (const Case& c : cases) EXPECT_EQ(Level(line, *c.descriptor, c.path), c.want) << c.path;
}

TEST(LogLevelTest, FileNames) {
  EXPECT_EQ(levelFileName("", true), ".");
  EXPECT_EQ(levelFileName("", false), ".");
  EXPECT_EQ(levelFileName("///", false), "/");
  // The same text under both flags: a backslash is an ordinary character in a remote path.
  EXPECT_EQ(levelFileName("a\\b", false), "a\\b");
  EXPECT_EQ(levelFileName("a\\b", true), "b");
  EXPECT_EQ(levelFileName("/x/y/", false), "y");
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
