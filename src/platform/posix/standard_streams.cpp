#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "platform/process.h"

namespace tarnwick::platform {
namespace {

// -1 until the redirect has kept the console's descriptors.
std::atomic<int> realStdout{-1};
std::atomic<int> realStderr{-1};
std::once_flag redirectOnce;

void redirect() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  // Close-on-exec: programs we start get their own descriptors, not our
  // console.
  int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  int err = fcntl(2, F_DUPFD_CLOEXEC, 3);
  realStdout.store(out);
  realStderr.store(err);
  // Opened for reading, so that writes fail at once instead of queueing.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 1);
  dup2(null, 2);
  close(null);
}

}  // namespace

void RedirectStandardStreamsToNull() { std::call_once(redirectOnce, redirect); }

int RealStdout() {
  int fd = realStdout.load();
  return fd >= 0 ? fd : 1;
}

int RealStderr() {
  int fd = realStderr.load();
  return fd >= 0 ? fd : 2;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tarnwick::platform
