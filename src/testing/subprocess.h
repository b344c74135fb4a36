// Runs a real program for a test: its own working directory, captured
// standard output and error, signals, and its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class Subprocess {
 public:
  // Starts args[0] with the arguments, in folder cwd (empty: the current
  // one), with extra environment entries "NAME=value" added to ours.
  Subprocess(std::vector<std::string> args, std::string cwd = "",
             std::vector<std::string> extraEnv = {});
  ~Subprocess();  // kills the child if it still runs
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal);

  // Waits for the exit; returns the exit status, or 128 + signal number when
  // a signal ended it, or nullopt when the time-out passed first.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Reads what the child wrote so far (without blocking).
  const std::string& Stdout();
  const std::string& Stderr();

  // Waits until the child's standard output contains text (or it exits, or
  // the time-out passes); returns whether it was seen.
  bool WaitForStdout(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void Drain();

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// Runs a program to its end and returns (status, stdout, stderr).
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
// A program still running after timeout is killed and gives status -1.
RunResult RunToEnd(std::vector<std::string> args, std::string cwd = "",
                   std::vector<std::string> extraEnv = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tarnwick::testing
