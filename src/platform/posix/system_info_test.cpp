/*
 * Tests machine facts in two ways. Values read from the live machine are mostly held to bounds and
 * relations, because their exact amounts differ from host to host, while the parsing and
 * formatting helpers in posix are fed tables of fixed texts and compared exactly. The time zone
 * test is the one that changes process-wide state, so it runs in a fixture that saves TZ before
 * and restores it after.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/posix/system_facts.h"

namespace tarnwick::platform {
namespace {

TEST(SystemInfoTest, SaneFactsAboutThisMachine) {
  EXPECT_GT(SystemMemory(), 0u);
  EXPECT_GE(UsableProcessors(), 1);
  // CPU affinity can only narrow the configured set, so a process pinned to 2 of 8 processors
  // still passes.
  EXPECT_LE(UsableProcessors(), sysconf(_SC_NPROCESSORS_CONF));

  Result<DiskStatus> disk = DiskUsage("/");
  // ASSERT ends the test here on failure, before disk-> is used on a result that holds no value.
  ASSERT_TRUE(disk) << disk.error().Message();
  EXPECT_GT(disk->all, 0u);
  // The counts are unsigned: were free larger than all, the subtraction would wrap to a huge used
  // and fail here.
  EXPECT_GE(disk->all, disk->used);
  EXPECT_EQ(disk->used, disk->all - disk->free);

  Result<std::string> host = HostName();
  ASSERT_TRUE(host) << host.error().Message();
  EXPECT_FALSE(host->empty());

  OsVersion version = GetOSVersionName();
  EXPECT_FALSE(version.build.empty());

#if defined(__x86_64__)
  EXPECT_EQ(ArchitectureName(), "AMD64");
#endif
  EXPECT_EQ(OsTitle(), "Linux");
  EXPECT_EQ(OsString(), "Linux");
}

TEST(SystemInfoTest, DiskUsageOfAMissingPath) {
  Result<DiskStatus> disk = DiskUsage("/no/such/folder/anywhere");
  ASSERT_FALSE(disk);
  EXPECT_EQ(disk.error().Message(), "statvfs: No such file or directory");
}

// The cases fix the precedence: PRETTY_NAME wins wherever it stands, and an empty one gives way to
// NAME. Comment lines are skipped, a trailing carriage return is dropped, backslash escapes are
// undone and a missing closing quote keeps the rest of the text.
TEST(SystemInfoTest, ProductNameFromOsRelease) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION_ID=39\n", "Fedora"},
      {"NAME='Single Quoted'\n", "Single Quoted"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n", "Say \"hi\" $HOME"},
      {"# PRETTY_NAME=\"comment\"\nNAME=Alpine\r\n", "Alpine"},
      {"PRETTY_NAME=\nNAME=Fallback\n", "Fallback"},
      {"ID=debian\n", ""},
      {"", ""},
      {"PRETTY_NAME=\"unterminated", "unterminated"},
      {"garbage without equals\n\n=\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::ProductNameFromOsRelease(c.text), c.want) << "text: " << c.text;
  }
}

TEST(SystemInfoTest, ArchitectureFromMachine) {
  // Two names are mapped; the last two cases show that others are just put in capitals.
  struct Case {
    std::string machine;
    std::string want;
  } cases[] = {{"x86_64", "AMD64"}, {"aarch64", "ARM64"}, {"riscv64", "RISCV64"}, {"i686", "I686"}};
  for (const Case& c : cases) {
    EXPECT_EQ(posix::ArchitectureFromMachine(c.machine), c.want) << c.machine;
  }
}

// Sets TZ for one test and puts the old value back.
class TimeZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    // An empty optional means TZ was not set at all, which differs from TZ set to an empty text.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// POSIX counts hours west of UTC as positive, so the signs flip: "NST3:30" is -03:30. Angle
// brackets let an abbreviation hold digits and signs, as in "<+0545>-5:45".
TEST_F(TimeZoneTest, AbbreviationAndOffset) {
  // POSIX zones without daylight-saving rules, so the answer does not
  // depend on the date the test runs.
  struct Case {
    const char* tz;
    TimeZone want;
  } cases[] = {
      {"UTC0", {"UTC", "+00:00"}},           {"IST-5:30", {"IST", "+05:30"}},
      {"CET-1", {"CET", "+01:00"}},          {"NST3:30", {"NST", "-03:30"}},
      {"<+0545>-5:45", {"+0545", "+05:45"}}, {"HST10", {"HST", "-10:00"}},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // The C library takes up a changed TZ for certain only after tzset.
    tzset();
    TimeZone zone = CurrentTimeZone();
    EXPECT_EQ(zone.abbreviation, c.want.abbreviation) << "TZ=" << c.tz;
    EXPECT_EQ(zone.offset, c.want.offset) << "TZ=" << c.tz;
  }
}

TEST(SystemInfoTest, FormatZoneOffset) {
  struct Case {
    // Seconds east of UTC. -12600 is 3 * 3600 + 30 * 60 below zero, hence "-03:30"; in the last
    // case the 59 odd seconds are dropped, not rounded up.
    long seconds;
    std::string want;
  } cases[] = {{0, "+00:00"},      {3600, "+01:00"},  {19800, "+05:30"},        {-12600, "-03:30"},
               {-36000, "-10:00"}, {50400, "+14:00"}, {4 * 3600 + 59, "+04:00"}};
  for (const Case& c : cases) {
    EXPECT_EQ(posix::FormatZoneOffset(c.seconds), c.want) << c.seconds;
  }
}

}  // namespace
}  // namespace tarnwick::platform
