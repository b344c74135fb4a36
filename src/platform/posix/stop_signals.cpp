#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/process.h"

namespace tarnwick::platform {
namespace {

// How soon a waiter notices WakeStopSignalWaiter. sigtimedwait cannot be
// woken by anything but a signal, and a shutdown does not need to be any
// quicker than this.
constexpr long kWakeCheckNanos = 100'000'000;

std::atomic<int> pendingWakes{0};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

bool takeWake() {
  int wakes = pendingWakes.load();
  while (wakes > 0) {
    if (pendingWakes.compare_exchange_weak(wakes, wakes - 1)) return true;
  }
  return false;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int WaitForStopSignal() {
  sigset_t set = stopSignals();
  timespec slice{0, kWakeCheckNanos};
  for (;;) {
    if (takeWake()) return 0;
    int sig = sigtimedwait(&set, nullptr, &slice);
    if (sig > 0) return sig;
    // EAGAIN (the slice ended) and EINTR (another signal) both mean: look
    // again.
  }
}

void WakeStopSignalWaiter() { pendingWakes.fetch_add(1); }

}  // namespace tarnwick::platform
