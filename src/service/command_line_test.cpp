// The console commands against a service manager over a temporary unit
// folder and a stand-in systemctl: nothing here touches the real system.
#include "service/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "testing/temp_dir.h"

namespace tarnwick::service {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A systemctl that records its calls and keeps the unit's state in a file.
constexpr char kStandIn[] = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
case "$1" in
  is-active) s=$(cat "$dir/state" 2>/dev/null || echo inactive); echo "$s"
             [ "$s" = active ] && exit 0 || exit 3 ;;
  start) echo active > "$dir/state" ;;
  stop) echo inactive > "$dir/state" ;;
esac
exit 0
)";

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(dir_.Join("units").c_str(), 0700);
    mkdir(dir_.Join("bin").c_str(), 0700);
    WriteFile(dir_.Join("bin/systemctl"), kStandIn);
    chmod(dir_.Join("bin/systemctl").c_str(), 0755);
    // Install resolves the program path through platform::ExePath before it writes a unit, so a
    // file, here an empty one, has to stand at that path.
    WriteFile(dir_.Join("tarnwick"), "");
    chmod(dir_.Join("tarnwick").c_str(), 0755);
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // Runs one command; returns its status and what it wrote to each stream.
  Outcome RunWithOutput(std::vector<std::string> words) {
    platform::ServiceManager::Options options;
    options.unitDir = dir_.Join("units");
    options.systemctl = dir_.Join("bin/systemctl");
    options.stopTimeout = std::chrono::milliseconds(300);
    options.pollInterval = std::chrono::milliseconds(20);
    platform::ServiceManager services(options);
    std::string errPath = dir_.Join("stderr");
    std::string outPath = dir_.Join("stdout");
    // Both paths are reused by every command of a test; O_TRUNC empties them first, so an Outcome
    // never holds output of an earlier command.
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The initializer goes by position, and CommandEnv declares errFd before outFd: both are int,
    // so swapping them would compile and mix up the streams. The callback only counts, so `run`
    // returns at once.
    CommandEnv env{services, dir_.Join("tarnwick"), [this] { ++foregroundRuns_; }, errFd, outFd};
    // RunCommand takes args[0] as the program and reads the command from args[1]; with no words it
    // gets one argument and reports a missing command.
    std::vector<std::string> args{dir_.Join("tarnwick")};
    args.insert(args.end(), words.begin(), words.end());
    int status = RunCommand(args, env);
    close(errFd);
    close(outFd);
    return {status, ReadFile(outPath), ReadFile(errPath)};
  }

  // Runs one command; returns (status, what it wrote to standard error).
  std::pair<int, std::string> Run(std::vector<std::string> words) {
    Outcome outcome = RunWithOutput(std::move(words));
    return {outcome.status, outcome.err};
  }

  std::string Calls() { return ReadFile(dir_.Join("bin/calls")); }

  TempDir dir_;
  int foregroundRuns_ = 0;
};

// "YYYY/MM/DD HH:MM:SS Failed to <command> Tarnwick: <reason>\n"
void ExpectFatal(const std::string& text, const std::string& message) {
  // The dot does not match a line break, so a full match also proves that the text is a single
  // line.
  static const std::regex stamp(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*\n)");
  EXPECT_TRUE(std::regex_match(text, stamp)) << text;
  // The stamp takes 10 characters for the date, a space, 8 for the time and a space: 20 in all, so
  // the message starts at index 20.
  EXPECT_EQ(text.substr(20), message + "\n");
}

TEST_F(CommandLineTest, InstallTwiceFails) {
  auto [status, err] = Run({"install"});
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  std::string unit = ReadFile(dir_.Join("units/tarnwick.service"));
  EXPECT_NE(unit.find("ExecStart=" + dir_.Join("tarnwick")), std::string::npos) << unit;
  EXPECT_NE(Calls().find("enable tarnwick.service"), std::string::npos) << Calls();

  // The odd case checks that commands are lowered before the comparison; the message then shows
  // the lowered word, "install".
  auto [again, againErr] = Run({"InStAlL"});
  EXPECT_EQ(again, 1);
  ExpectFatal(againErr, "Failed to install Tarnwick: Service Tarnwick already exists");
}

TEST_F(CommandLineTest, RemoveWhenAbsentFails) {
  auto [status, err] = Run({"REMOVE"});
  EXPECT_EQ(status, 1);
  ExpectFatal(err, "Failed to remove Tarnwick: Service Tarnwick is not installed");
}

// The order matters: start needs the installed unit, and the second stop is refused only because
// the first left the state file at inactive.
TEST_F(CommandLineTest, StartStopCycle) {
  ASSERT_EQ(Run({"install"}).first, 0);
  EXPECT_EQ(Run({"start"}), std::make_pair(0, std::string()));
  EXPECT_EQ(Run({"Stop"}), std::make_pair(0, std::string()));

  // A stop sent to a stopped service is refused.
  auto [status, err] = Run({"stop"});
  EXPECT_EQ(status, 1);
  // rfind with position 0 tests for a prefix, leaving the reason after the colon open. The 1 is
  // kControlStop.
  EXPECT_EQ(err.substr(20).rfind("Failed to stop Tarnwick: Could not send control=1: ", 0), 0u)
      << err;

  EXPECT_EQ(Run({"remove"}).first, 0);
  EXPECT_FALSE(platform::Exists(dir_.Join("units/tarnwick.service")));
}

TEST_F(CommandLineTest, StartWithoutUnitFails) {
  auto [status, err] = Run({"start"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.substr(20).rfind("Failed to start Tarnwick: Could not access service: ", 0), 0u)
      << err;
}

TEST_F(CommandLineTest, RunAndUsage) {
  EXPECT_EQ(Run({"rUn"}).first, 0);
  EXPECT_EQ(foregroundRuns_, 1);
  // Commands are compared whole, so a word that merely begins with "install" is invalid.
  auto [status, err] = Run({"install-now"});
  EXPECT_EQ(status, 2);
  const std::string program = dir_.Join("tarnwick");
  const std::string usage =
      "Usage: " + program + " <command>\n       Commands: install, remove, start, stop\n";
  const std::string help =
      usage +
      "       Also: run (in the foreground, developer mode), config (settings and\n"
      "             the login; \"" +
      program + " config\" shows its usage)\n";
  EXPECT_EQ(err, "Invalid command: install-now\n\n" + usage);
  EXPECT_EQ(Run({}).second, "No command specified\n\n" + usage);
  // Still 1 from the `run` above: neither mistake reached the foreground callback.
  EXPECT_EQ(foregroundRuns_, 1);

  // Asking for help prints it with run and config, to standard output, and
  // succeeds.
  for (std::string word : {"help", "--help", "-h", "HELP"}) {
    auto [helpStatus, helpOut, helpErr] = RunWithOutput({word});
    EXPECT_EQ(helpStatus, 0) << word;
    EXPECT_EQ(helpOut, help) << word;
    EXPECT_EQ(helpErr, "") << word;
  }
  EXPECT_EQ(foregroundRuns_, 1);
}

}  // namespace
}  // namespace tarnwick::service
