#include "platform/threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tarnwick::platform {

int ThreadCount() {
  // Every thread has an entry in the process's task folder.
  std::error_code ec;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return ec ? 0 : count;
}

void LowerThreadPriority() {
  // SCHED_IDLE: the thread runs only on processor time nobody else asks
  // for, so pages and the network never wait behind it. Where the policy
  // cannot be set, the lowest nice value does nearly as well. On Linux both
  // belong to the thread, not the process.
  sched_param param{};
  if (sched_setscheduler(static_cast<pid_t>(gettid()), SCHED_IDLE, &param) == 0) return;
  constexpr int kBackgroundNice = 19;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice);
}

ThreadUrgency CurrentThreadUrgency() {
  constexpr int kBackgroundNice = 19;
  if (sched_getscheduler(0) == SCHED_IDLE) return ThreadUrgency::kBackground;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (nice >= kBackgroundNice) return ThreadUrgency::kBackground;
  return nice > 0 ? ThreadUrgency::kBelowNormal : ThreadUrgency::kNormal;
}

void SetThreadBelowNormal() {
  // The ordinary policy with a raised nice value: such a thread gets about
  // a tenth of a core that ordinary threads compete for, and nearly all of
  // one that only SCHED_IDLE threads (searches) want.
  constexpr int kBelowNormalNice = 10;
  sched_param param{};
  (void)sched_setscheduler(static_cast<pid_t>(gettid()), SCHED_OTHER, &param);
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBelowNormalNice);
}

}  // namespace tarnwick::platform
