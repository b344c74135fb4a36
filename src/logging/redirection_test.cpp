#include "logging/redirection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "logging/manager.h"
#include "testing/logging_test_util.h"

namespace tarnwick::logging {
namespace {

using tarnwick::testing::TempDir;
using testing_util::FixedTime;
using testing_util::ReadFile;
using testing_util::SplitLines;

class RedirectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Manager::NewFile(dir.Join("tarnwick.log"),
                                 {{"stdout", "StdOut", kOff}, {"stdlog", "StdLog", kOff}});
    ASSERT_TRUE(made);
    manager = std::move(*made);
    manager->SetClockForTesting(FixedTime);
    manager->WithNanos(false);
  }
  // Everything after the time, line by line.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& line : SplitLines(ReadFile(dir.Join("tarnwick.log")))) {
      lines.push_back(line.substr(0, 6) + line.substr(26));
    }
    return lines;
  }

  TempDir dir;
  std::unique_ptr<Manager> manager;
};

// Threads of this process, from /proc.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST_F(RedirectionTest, StdOutLinesGoToTheLogWhateverTheLoggersLevel) {
  std::streambuf* console = std::cout.rdbuf();
  size_t threadsBefore = ThreadCount();
  manager->RedirectStdOut("stdout", kWarn);
  ASSERT_NE(std::cout.rdbuf(), console);
  EXPECT_EQ(ThreadCount(), threadsBefore + 1) << "one reader";
  std::cout << "hello " << 42 << '\n'
            << "windows line\r\n"
            << "\n"
            << "no line end";
  std::cout.flush();
  ASSERT_TRUE(manager->Close());
  EXPECT_EQ(ThreadCount(), threadsBefore) << "Close joins the reader";
  EXPECT_EQ(std::cout.rdbuf(), console);
  EXPECT_TRUE(std::cout.good());
  // The carriage return is gone, the empty line is still logged, and the text without a line end
  // arrives because Close ends the pipe.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "WARN  [StdOut] hello 42",
                         "WARN  [StdOut] windows line",
                         "WARN  [StdOut] ",
                         "WARN  [StdOut] no line end",
                     }));
}

TEST_F(RedirectionTest, StdLogLosesItsOwnTimeStamp) {
  std::streambuf* console = std::clog.rdbuf();
  manager->RedirectStdLog("stdlog", kInfo);
  // The second case is exactly 20 characters, so nothing remains. The last shows that only the 1st
  // and 19th characters are looked at, not the whole date.
  struct Case {
    std::string written, logged;
  } cases[] = {
      {"2023/02/20 07:44:36 stamped", "stamped"},
      {"2023/02/20 07:44:36 ", ""},
      {"2023/02/20 07:44:3", "2023/02/20 07:44:3"},  // 18 characters: too short
      {"x023/02/20 07:44:36 first not a digit", "x023/02/20 07:44:36 first not a digit"},
      {"2023/02/20 07:44:3x 19th not a digit", "2023/02/20 07:44:3x 19th not a digit"},
      {"1xxxxxxxxxxxxxxxxx9 odd but digits", "odd but digits"},
  };
  for (const auto& c : cases) std::clog << c.written << std::endl;
  ASSERT_TRUE(manager->Close());
  EXPECT_EQ(std::clog.rdbuf(), console);
  auto lines = Lines();
  // Checked first, so that the loop below cannot index past the end of cases.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "INFO  [StdLog] " + cases[i].logged) << cases[i].written;
  }
}

TEST_F(RedirectionTest, StdErrAndLongLines) {
  std::streambuf* console = std::cerr.rdbuf();
  manager->RedirectStdErr("stdout", kError);
  // 65,536 + 100 characters without a line feed: one full piece and a rest of 100, then "after" as
  // a line of its own.
  std::string longLine(kMaxRedirectedLineBytes + 100, 'x');
  std::cerr << longLine << '\n' << "after\n";
  ASSERT_TRUE(manager->Close());
  EXPECT_EQ(std::cerr.rdbuf(), console);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ERROR [StdOut] " + std::string(kMaxRedirectedLineBytes, 'x'));
  EXPECT_EQ(lines[1], "ERROR [StdOut] " + std::string(100, 'x'));
  EXPECT_EQ(lines[2], "ERROR [StdOut] after");
}

TEST_F(RedirectionTest, UnknownCategoryRedirectsNothing) {
  std::streambuf* console = std::cout.rdbuf();
  manager->RedirectStdOut("nope", kInfo);
  EXPECT_EQ(std::cout.rdbuf(), console);
}

TEST_F(RedirectionTest, RedirectingAgainReplacesTheFirst) {
  std::streambuf* console = std::cout.rdbuf();
  manager->RedirectStdOut("stdout", kInfo);
  std::cout << "first" << std::endl;
  manager->RedirectStdOut("stdlog", kWarn);
  std::cout << "second" << std::endl;
  ASSERT_TRUE(manager->Close());
  // The console's buffer must come back, not that of the first redirection, which was in place
  // when the second call was made.
  EXPECT_EQ(std::cout.rdbuf(), console);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"INFO  [StdOut] first", "WARN  [StdLog] second"}));
}

TEST_F(RedirectionTest, DestroyingTheManagerRestoresTheStreams) {
  std::streambuf* console = std::cout.rdbuf();
  manager->RedirectStdOut("stdout", kInfo);
  std::cout << "before destruction\n";
  // Destruction without Close has to pass on the pending line as well; Lines needs only the file,
  // not the manager.
  manager.reset();
  EXPECT_EQ(std::cout.rdbuf(), console);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"INFO  [StdOut] before destruction"}));
}

TEST_F(RedirectionTest, SavedStreamsStillReachTheConsole) {
  std::streambuf* console = std::cout.rdbuf();
  manager->RedirectStdOut("stdout", kInfo);
  EXPECT_EQ(manager->StdOut().rdbuf(), console);
  // std::cerr was not redirected, so its current buffer is still the original one.
  EXPECT_EQ(manager->StdErr().rdbuf(), std::cerr.rdbuf());
  ASSERT_TRUE(manager->Close());
}

// Without the trailing space the stamp has 19 characters and stays; the empty text shows that the
// length is tested before a character is read.
TEST(StripLogStampTest, Table) {
  struct Case {
    std::string_view line, want;
  } cases[] = {
      {"2023/02/20 07:44:36 msg", "msg"},
      {"2023/02/20 07:44:36 ", ""},
      {"2023/02/20 07:44:36", "2023/02/20 07:44:36"},
      {"", ""},
      {"a023/02/20 07:44:36 msg", "a023/02/20 07:44:36 msg"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripLogStamp(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace tarnwick::logging
