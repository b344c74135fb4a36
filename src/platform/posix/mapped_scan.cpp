#include "platform/mapped_scan.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

namespace tarnwick::platform {

namespace {

// The scan in progress on this thread: where its mapping lies and where a
// fault inside it returns to.
struct Guard {
  const char* begin = nullptr;
  const char* end = nullptr;
  sigjmp_buf resume;
};
thread_local Guard* activeGuard = nullptr;

struct sigaction previousBusAction;

void OnBusError(int signal, siginfo_t* info, void* context) {
  Guard* guard = activeGuard;
  const char* address = static_cast<const char*>(info->si_addr);
  if (guard != nullptr && address >= guard->begin && address < guard->end) {
    activeGuard = nullptr;
    siglongjmp(guard->resume, 1);
  }
  // Not ours: whoever handled it before decides, or the default ends the
  // process when the faulting access runs again.
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    if (previousBusAction.sa_sigaction != nullptr) return previousBusAction.sa_sigaction(signal, info, context);
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN &&
             previousBusAction.sa_handler != nullptr) {
    return previousBusAction.sa_handler(signal);
  }
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  sigaction(SIGBUS, &defaults, nullptr);
}

void InstallHandler() {
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previousBusAction);
}

// The scan's own frame: nothing in it needs unwinding when a fault jumps
// back here.
MappedScanResult GuardedScan(const char* begin, const char* end, const char* data, size_t size,
                             MappedScanFn scan, void* context) {
  Guard guard;
  guard.begin = begin;
  guard.end = end;
  if (sigsetjmp(guard.resume, 1) != 0) return MappedScanResult::kFault;
  activeGuard = &guard;
  scan(data, size, context);
  activeGuard = nullptr;
  return MappedScanResult::kDone;
}

}  // namespace

MappedScanResult ScanMapped(int fd, int64_t offset, size_t size, MappedScanFn scan, void* context) {
  if (size == 0) return MappedScanResult::kDone;
  if (fd < 0 || offset < 0) return MappedScanResult::kUnavailable;
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);

  static const int64_t pageSize = sysconf(_SC_PAGESIZE);
  const int64_t start = offset - offset % pageSize;
  const size_t lead = static_cast<size_t>(offset - start);
  const size_t length = lead + size;
  // Populated at once: the pages are wanted in order, and one call is
  // cheaper than a fault per few pages.
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, start);
  if (mapped == MAP_FAILED) return MappedScanResult::kUnavailable;
  const char* base = static_cast<const char*>(mapped);
  MappedScanResult result = GuardedScan(base, base + length, base + lead, size, scan, context);
  munmap(mapped, length);
  return result;
}

}  // namespace tarnwick::platform
