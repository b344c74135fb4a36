// Runs the real executable: the command line's texts and statuses, and a
// foreground run from start to Ctrl+C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "kv/check.h"
#include "kv/db.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::RunToEnd;
using testing::Subprocess;
using testing::TempDir;

// The build passes the path in as a macro. UsageTexts expects this same spelling back in the usage
// line, because the program is launched by it.
const std::string kExe = TARNWICK_EXECUTABLE;

// A trailing newline adds no empty element, but blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message part of a log line: what follows the "[Tarnwick] " prefix.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> messages;
  for (const auto& line : Lines(text)) {
    // The text after the category: "[Tarnwick] ", "[Admin   ] " …
    size_t at = line.find("] ");
    // Only the first "] " is cut at, so a later one inside the message survives. A line without it
    // is kept whole, so the indexes still match the file's lines.
    messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return messages;
}

// The log is written by another process, so the file is reread every 10 ms, up to 1000 times:
// about ten seconds before giving up.
bool WaitForFileContaining(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(CommandLineTest, UsageTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{}, "No command specified"},
      {{"bogus"}, "Invalid command: bogus"},
      {{"BoGuS", "extra"}, "Invalid command: bogus"},
      {{""}, "Invalid command: "},
  };
  // The command is echoed in lower case and arguments after it are ignored. An empty argument
  // counts as an invalid command, not as a missing one.
  for (const auto& c : cases) {
    std::vector<std::string> args{kExe};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = RunToEnd(args);
    EXPECT_EQ(result.status, 2) << c.reason;
    EXPECT_EQ(result.err, c.reason + "\n\nUsage: " + kExe +
                              " <command>\n       Commands: install, remove, start, stop\n");
    EXPECT_EQ(result.out, "");
  }
}

// A foreground run in a fresh folder, stopped by each console signal.
TEST(ForegroundRunTest, StartsLogsAndStopsOnEverySignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    // One pass spells the command in capitals, to show that its case does not matter.
    Subprocess run({kExe, signal == SIGINT ? "RUN" : "run"}, dir.Path());
    ASSERT_TRUE(run.WaitForStdout("Tarnwick.Info(1): Service started\n")) << run.Stderr();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.Stdout().rfind("Tarnwick.Info(1): Starting Tarnwick service\n", 0), 0u)
        << run.Stdout();
    const std::string serviceLog = dir.Join("data/tarnwick.log");
    ASSERT_TRUE(WaitForFileContaining(serviceLog, std::string(72, '=') + "\n"));

    run.Signal(signal);
    // In developer mode mainStop ends the process itself with status 0, so any other status means
    // the shutdown did not run to its end.
    ASSERT_EQ(run.Wait(), 0) << run.Stderr();

    struct stat st {};
    ASSERT_EQ(stat(dir.Join("data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto messages = Messages(ReadFile(serviceLog));
    std::string ellipses;
    for (int i = 0; i < 72; ++i) ellipses += "\u2026";
    // The min keeps the iterator from moving before the beginning when the log is short; the size
    // check below then reports that instead.
    std::vector<std::string> tail(messages.end() - std::min<size_t>(messages.size(), 10),
                                  messages.end());
    ASSERT_EQ(tail.size(), 10u);
    EXPECT_EQ(tail[0], ellipses);
    EXPECT_EQ(tail[1], "Shutting down Tarnwick...");
    EXPECT_EQ(tail[2], "Shutting down admin");
    EXPECT_EQ(tail[3], "Shutting down HTTP server");
    EXPECT_EQ(tail[4], "HTTP server stopped");
    EXPECT_EQ(tail[5], "Closing settings");
    EXPECT_EQ(tail[6], "Closing data file");
    // tail[7] is the line with the number of running tasks, which can differ between runs, so it
    // is passed over.
    EXPECT_TRUE(
        std::regex_match(tail[8], std::regex("Tarnwick shut down in [0-9.]+(ns|\u00b5s|ms|s)")))
        << tail[8];
    EXPECT_EQ(tail[9], ellipses);
  }
}

TEST(ForegroundRunTest, LogFilesHoldTheHeaders) {
  TempDir dir;
  {
    // The inner scope ends the run before the files are read, so both logs are complete.
    Subprocess run({kExe, "run"}, dir.Path());
    ASSERT_TRUE(run.WaitForStdout("Service started")) << run.Stderr();
    run.Signal(SIGINT);
    ASSERT_EQ(run.Wait(), 0);
  }
  std::string serviceText = ReadFile(dir.Join("data/tarnwick.log"));
  std::string userText = ReadFile(dir.Join("data/user.log"));

  // Levels are padded to six characters and categories to eight. The six fraction digits and the
  // zone offset depend on the WithNanos and WithTimeZone calls in SetUpServiceLog. A line from any
  // category other than these two fails the match.
  const std::regex serviceLine(
      R"((DEBUG |INFO  |WARN  |ERROR ).{4}-..-.. ..:..:..\.[0-9]{6}[+-][0-9]{2}:[0-9]{2} \[(Tarnwick|Admin   )\] .*)");
  for (const auto& line : Lines(serviceText))
    EXPECT_TRUE(std::regex_match(line, serviceLine)) << line;

  auto service = Messages(serviceText);
  // Guards the fixed indexes below, which would otherwise read past the end of a short log.
  ASSERT_GT(service.size(), 12u);
  EXPECT_EQ(service[0], std::string(72, '='));
  EXPECT_EQ(service[7], "");  // the banner's empty line
  // The version and the platform are literal: a new version number or a build for another
  // architecture has to be matched here.
  EXPECT_EQ(service[8], "Version: 2.0.66");
  EXPECT_EQ(service[9], "System: Linux - AMD64");
  // Gives the index of the first message starting with the prefix, or -1 if there is none.
  auto find = [](const std::vector<std::string>& v, const std::string& prefix) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  int devMode = find(service, "Dev Mode: On");
  // Must be above 0, not just found, because the line before it is read next.
  ASSERT_GT(devMode, 0);
  EXPECT_EQ(service[devMode - 1], "Data path: " + dir.Join("data"));
  EXPECT_GT(find(service, "Tarnwick is licensed"), devMode);
  int closingRule = find(service, std::string(72, '='));
  EXPECT_EQ(service[closingRule], std::string(72, '='));
  // These values depend on the machine, so only the presence of the lines is checked.
  EXPECT_GE(find(service, "CPUs: "), 0);
  EXPECT_GE(find(service, "Memory: "), 0);
  EXPECT_GE(find(service, "Disk usage: "), 0);
  EXPECT_GE(find(service, "Time zone: "), 0);

  // The user log is for what went wrong in the pages: no start-up header.
  EXPECT_EQ(userText, "");
}

TEST(ForegroundRunTest, DataFolderThatCannotBeCreatedAborts) {
  TempDir dir;
  // A plain file occupies the folder's name, so DeveloperDataPath aborts before any log exists and
  // standard error is the only place to look.
  testing::WriteFile(dir.Join("data"), "a file where the folder should be");
  auto result = RunToEnd({kExe, "run"}, dir.Path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(
      result.err.rfind("Unable to create debug data directory '" + dir.Join("data") + "': ", 0), 0u)
      << result.err;
}

TEST(ForegroundRunTest, UnwritableLogFileDoesNotStopTheService) {
  TempDir dir;
  // A directory under the log's name cannot be opened as a file, whatever rights the test runs
  // with.
  std::filesystem::create_directories(dir.Join("data/tarnwick.log"));
  Subprocess run({kExe, "run"}, dir.Path());
  ASSERT_TRUE(run.WaitForStdout("Service started")) << run.Stderr();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0);
  // The user log is opened during start-up, so it exists even though nothing was written to it.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.Join("data/user.log")));
}

TEST(ForegroundRunTest, DataFileHoldsSettingsAndPassesTheChecker) {
  TempDir dir;
  {
    Subprocess run({kExe, "run"}, dir.Path());
    ASSERT_TRUE(run.WaitForStdout("Service started")) << run.Stderr();
    run.Signal(SIGINT);
    ASSERT_EQ(run.Wait(), 0);
  }
  const std::string path = dir.Join("data/tarnwick.dat");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto report = kv::CheckFile(path);
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list of problems.
  EXPECT_TRUE(report->Ok()) << report->problems.front();

  auto db = kv::DB::Open(path);
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  for (const char* bucket : {"settings", "userBucket", "logDescriptors", "m"}) {
    bool found = false;
    // The callback succeeds even when the bucket is missing: viewed reports a failed transaction,
    // found a missing bucket.
    auto viewed = (*db)->View([&](kv::Tx& tx) -> Result<void> {
      found = tx.GetBucket(bucket) != nullptr;
      return Ok();
    });
    EXPECT_TRUE(viewed.has_value());
    EXPECT_TRUE(found) << bucket;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.Join("data/remote")));

  auto messages = Messages(ReadFile(dir.Join("data/tarnwick.log")));
  // A missing text yields messages.size(). The last comparison below rules that out for the final
  // message, and the chain of less-than checks then rules it out for the other two.
  auto at = [&](const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) - messages.begin();
  };
  EXPECT_LT(at("Shutting down admin"), at("Closing settings"));
  EXPECT_LT(at("Closing settings"), at("Closing data file"));
  EXPECT_LT(at("Closing data file"), static_cast<long>(messages.size()));
}

// The data file is locked while a service has it open: a second one waits
// at start-up until the first has stopped.
TEST(ForegroundRunTest, SecondInstanceWaitsForTheDataFile) {
  TempDir dir;
  Subprocess first({kExe, "run"}, dir.Path());
  ASSERT_TRUE(first.WaitForStdout("Service started")) << first.Stderr();
  Subprocess second({kExe, "run"}, dir.Path());
  // The second process is held up in OpenStores, so silence for 1.5 seconds is the expected result
  // here.
  EXPECT_FALSE(second.WaitForStdout("Service started", std::chrono::milliseconds(1500)));
  // Printed before the data file is opened, this line shows that the second process did start and
  // is waiting.
  EXPECT_NE(second.Stdout().find("Starting Tarnwick service"), std::string::npos);
  first.Signal(SIGINT);
  ASSERT_EQ(first.Wait(), 0);
  EXPECT_TRUE(second.WaitForStdout("Service started")) << second.Stderr();
  second.Signal(SIGINT);
  EXPECT_EQ(second.Wait(), 0);
}

TEST(ForegroundRunTest, DamagedDataFileAborts) {
  TempDir dir;
  std::filesystem::create_directories(dir.Join("data"));
  // The file is not empty, so it is not taken for a new one, and its content is no valid data
  // file.
  testing::WriteFile(dir.Join("data/tarnwick.dat"), std::string(16384, 'x'));
  auto result = RunToEnd({kExe, "run"}, dir.Path());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("Unable to initialize: Could not", 0), 0u) << result.err;
  // AbortInitialization logs the specific message, then the general one, and only then aborts, so
  // these two must be the last lines.
  auto messages = Messages(ReadFile(dir.Join("data/tarnwick.log")));
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2].rfind("Unable to initialize data: Could not", 0), 0u);
  EXPECT_EQ(messages.back(), "Shutting down...");
}

}  // namespace
}  // namespace tarnwick
