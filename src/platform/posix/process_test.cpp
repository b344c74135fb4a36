#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/posix/service_mode.h"
#include "platform/posix/subprocess.h"
#include "platform/threads.h"
#include "testing/temp_dir.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempDir;

// Reads until the end of the pipe.
std::string readAll(int fd) {
  // The end comes only when every copy of the write end is closed, in this process and in its
  // children.
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// Forks after flushing what the test runner has buffered, so the child does
// not print it a second time.
pid_t forkClean() {
  // Both are needed: the stream flush covers what std::cout holds, and fflush with null covers all
  // C output streams.
  std::cout.flush();
  std::fflush(nullptr);
  return fork();
}

// Exit status of a child, or -1 when a signal ended it.
int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // The -1 cannot be mistaken for an exit status, which lies between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServiceModeTest, NotAServiceUnderTheTestRunner) {
  Result<bool> service = RunningAsService();
  ASSERT_TRUE(service) << service.error().Message();
  EXPECT_FALSE(*service);
}

TEST(ServiceModeTest, ParentMustBeSystemdAsProcessOne) {
  struct Case {
    std::optional<std::string> comm;  // nullopt: no such file
    pid_t parent;
    bool want;
    bool wantError;
  } cases[] = {
      {"systemd\n", 1, true, false},     {"systemd", 1, true, false},
      {"init\n", 1, false, false},       {"systemd-journal\n", 1, false, false},
      {"systemd\n", 4242, false, false}, {std::nullopt, 4242, false, false},
      {std::nullopt, 1, false, true},
  };
  for (const Case& c : cases) {
    TempDir proc;
    std::filesystem::create_directory(proc.Join("1"));
    if (c.comm) proc.Write("1/comm", *c.comm);
    Result<bool> service = posix::ParentIsSystemd(proc.Path(), c.parent);
    std::string row = c.comm.value_or("<none>") + " parent " + std::to_string(c.parent);
    if (c.wantError) {
      EXPECT_FALSE(service) << row;
      continue;
    }
    ASSERT_TRUE(service) << row << ": " << service.error().Message();
    EXPECT_EQ(*service, c.want) << row;
  }
}

TEST(ThreadCountTest, CountsRunningThreads) {
  // A sanitizer's runtime may start a thread of its own with the process's
  // first extra thread; one started and joined first keeps it out of the count.
  std::thread([] {}).join();
  int before = ThreadCount();
  EXPECT_GE(before, 1);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread extra([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  });
  EXPECT_EQ(ThreadCount(), before + 1);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  extra.join();
}

TEST(StandardStreamsTest, RedirectLosesOutputButKeepsTheRealConsole) {
  int out[2];
  int err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = forkClean();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // From here the child's descriptors 1 and 2 are the pipes, which makes them the real console
    // that the redirect has to preserve.
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    std::printf("before ");  // still buffered: the redirect must flush it first
    RedirectStandardStreamsToNull();
    RedirectStandardStreamsToNull();  // a second call must keep the console
    std::printf("lost printf\n");
    // _exit drops what stdio still buffers, so without this flush the text would vanish even if
    // the redirect did nothing.
    std::fflush(stdout);
    std::cout << "lost cout" << std::endl;
    std::cerr << "lost cerr" << std::endl;
    std::fprintf(stderr, "lost stderr\n");
    (void)!write(1, "lost write\n", 11);
    // These go to the descriptors kept from before the redirect and are the only output after it
    // that the parent may see.
    WriteAll(RealStdout(), "kept\n");
    WriteAll(RealStderr(), "kept error\n");
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  // Reading one pipe after the other cannot block the child, because its few bytes fit into the
  // pipes.
  std::string stdoutText = readAll(out[0]);
  std::string stderrText = readAll(err[0]);
  close(out[0]);
  close(err[0]);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(stdoutText, "before kept\n");
  EXPECT_EQ(stderrText, "kept error\n");
}

TEST(StandardStreamsTest, RealStreamsBeforeRedirect) {
  // Holds only while this process has not redirected its own streams, which is why the test above
  // does so in a child.
  EXPECT_EQ(RealStdout(), 1);
  EXPECT_EQ(RealStderr(), 2);
}

TEST(StandardStreamsTest, WriteAllWritesEverything) {
  // More than a pipe holds at once, so that writes come back partial while
  // the reader drains.
  std::string text(1 << 20, 'x');
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    WriteAll(fds[1], text);
    // Closing the write end lets readAll finish; the join must come after the reading, since the
    // writer cannot finish until the pipe is drained.
    close(fds[1]);
  });
  std::string got = readAll(fds[0]);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(got.size(), text.size());
}

TEST(StopSignalsTest, WaitReturnsTheSignalSentByAnotherProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    int ready[2];
    int result[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(result), 0);
    pid_t pid = forkClean();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Blocking comes before the ready byte. A signal sent after that byte then stays pending
      // until the child waits for it, even if the wait has not begun.
      BlockStopSignals();
      (void)!write(ready[1], "r", 1);
      unsigned char got = static_cast<unsigned char>(WaitForStopSignal());
      (void)!write(result[1], &got, 1);
      _exit(0);
    }
    close(ready[1]);
    close(result[1]);
    char byte;
    // Without this handshake the signal could arrive while its default action still applies and
    // end the child.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(pid, sig);
    unsigned char got = 0;
    // If the child died early, its write end closes and read returns 0, so the test fails instead
    // of hanging.
    EXPECT_EQ(read(result[0], &got, 1), 1) << "signal " << sig;
    EXPECT_EQ(got, sig) << "signal " << sig;
    EXPECT_EQ(waitFor(pid), 0) << "signal " << sig;  // not killed by the signal
    close(ready[0]);
    close(result[0]);
  }
}

TEST(StopSignalsTest, WakeEndsTheWaitWithZero) {
  sigset_t oldMask;
  // With a null set the call changes nothing and only fetches the current mask, which is restored
  // at the end.
  pthread_sigmask(SIG_SETMASK, nullptr, &oldMask);
  BlockStopSignals();
  // A wake before the wait is kept for it.
  WakeStopSignalWaiter();
  // Zero is no signal number, so a caller can tell a wake from a real signal.
  EXPECT_EQ(WaitForStopSignal(), 0);
  std::thread waker([] {
    // The pause makes it likely that the wait below has begun, which covers the other order: first
    // the wait, then the wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WakeStopSignalWaiter();
  });
  EXPECT_EQ(WaitForStopSignal(), 0);
  waker.join();
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  // The signal mask does not cover how SIGPIPE is handled, so that is put back separately.
  signal(SIGPIPE, SIG_DFL);
}

TEST(StopSignalsTest, ProgramsStartWithDefaultSignals) {
  pid_t pid = forkClean();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    BlockStopSignals();
    // A write to a pipe nobody reads fails instead of killing us.
    int fds[2];
    // Assertions in the child would not reach the runner, so each failing step has its own exit
    // status, from 2 to 7, which the parent's check prints.
    if (pipe(fds) != 0) _exit(2);
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1 || errno != EPIPE) _exit(3);
    // The signal mask and ignored signals survive exec, so grep reading its own status shows what
    // a started program inherits.
    Result<posix::ProgramResult> status =
        posix::RunProgram("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
    if (!status) _exit(4);
    // Nothing blocked and SIGPIPE (bit 13) not ignored in the child.
    if (status->out.find("SigBlk:\t0000000000000000") == std::string::npos) _exit(5);
    size_t ign = status->out.find("SigIgn:\t");
    if (ign == std::string::npos) _exit(6);
    // The label with its tab is 8 characters long and 16 hexadecimal digits follow. Signal 13 is
    // bit 12 counted from zero, or 0x1000.
    unsigned long long ignored = std::stoull(status->out.substr(ign + 8, 16), nullptr, 16);
    if (ignored & (1ull << (SIGPIPE - 1))) _exit(7);
    _exit(0);
  }
  EXPECT_EQ(waitFor(pid), 0);
}

TEST(NotifyTest, SendsToTheSocketSystemdNamed) {
  TempDir dir;
  std::string path = dir.Join("notify");
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::copy(path.begin(), path.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Without NOTIFY_SOCKET nothing is sent anywhere.
  unsetenv("NOTIFY_SOCKET");
  NotifyReady();

  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  NotifyReady();
  NotifyStatus("two\nlines");
  NotifyStopping();
  unsetenv("NOTIFY_SOCKET");

  std::vector<std::string> got;
  char buffer[256];
  for (int i = 0; i < 3; ++i) {
    ssize_t n = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) break;
    got.emplace_back(buffer, static_cast<size_t>(n));
  }
  close(sock);
  EXPECT_EQ(got, (std::vector<std::string>{"READY=1", "STATUS=two lines", "STOPPING=1"}));
}

}  // namespace
}  // namespace tarnwick::platform
