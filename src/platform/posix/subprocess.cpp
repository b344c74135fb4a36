/*
 * Spawns a program with its output on two pipes, collects both until they end, then reaps the
 * child and turns its status into a number. Reading comes before waiting, because a child blocked
 * on a full pipe would never exit. Small owner classes release descriptors and spawn settings on
 * every return.
 */
#include "platform/posix/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "base/format.h"

extern char** environ;

namespace tarnwick::platform::posix {
namespace {

// Closes a descriptor on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // A copy would close the same number twice, perhaps after it was reused for another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  // Can be called early and again by the destructor: the -1 makes later calls do nothing.
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Spawn attributes that undo what BlockStopSignals did to this process:
// both the blocked mask and an ignored SIGPIPE survive exec otherwise.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // The mask and the defaults set above take effect only with these flags.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* Get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes until both reach their end.
void drain(int outFd, int errFd, ProgramResult& result) {
  // Both pipes are polled together. Reading one to its end first could leave the child stuck
  // writing to the other.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips entries with a negative descriptor, so a finished pipe no longer wakes the
        // loop. A read error counts as an end too.
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::string& sink = *sinks[i];
      // With 65000 bytes kept, room is 536, so a full 4096-byte read adds only 536; at the limit
      // it is 0 and reading goes on.
      size_t room = kMaxProgramOutput - std::min(sink.size(), kMaxProgramOutput);
      sink.append(buffer, std::min(static_cast<size_t>(n), room));
    }
  }
}

}  // namespace

Result<ProgramResult> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return Fail(ErrnoError("pipe", errno));
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (pipe2(errPipe, O_CLOEXEC) != 0) return Fail(ErrnoError("pipe", errno));
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);

  FileActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not carry close-on-exec, so the child keeps 1 and 2 while the
  // pipes' own descriptors close.
  posix_spawn_file_actions_adddup2(actions.Get(), outWrite.Get(), 1);
  posix_spawn_file_actions_adddup2(actions.Get(), errWrite.Get(), 2);
  SpawnAttributes attributes;

  std::vector<char*> argv;
  // The pointers borrow from program and args, which outlive the spawn call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc =
      posix_spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not used here.
  if (rc != 0) return Fail(ErrnoError("start " + program, rc));
  // Our copies of the write ends must go, or the reads below never end.
  outWrite.Reset();
  errWrite.Reset();

  ProgramResult result;
  drain(outRead.Get(), errRead.Get(), result);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(ErrnoError("wait for " + program, errno));
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGKILL, signal 9, gives 137.
    result.exitStatus = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace tarnwick::platform::posix
