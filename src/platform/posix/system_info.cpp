/*
 * Answers questions about the machine from the C library, the kernel and the os-release file.
 * Parsing and formatting sit in the posix namespace as functions of their arguments alone, and the
 * public functions feed them what the system reports. Where a fact can't be had, DiskUsage and
 * HostName return an error, while the others fall back to a plain value such as 0, 1 or an empty
 * string.
 */
#include "platform/system_info.h"

#include <sched.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "platform/posix/system_facts.h"

namespace tarnwick::platform {
namespace posix {
namespace {

// os-release is a few hundred bytes; anything this large is not one.
constexpr std::streamsize kMaxOsReleaseBytes = 64 * 1024;

// The value of one KEY=value line, unquoted the way a shell would.
std::string unquote(std::string_view value) {
  std::string out;
  // Zero outside quotes, otherwise the character that opened them. Only the same character closes
  // them, so "it's" in double quotes keeps its apostrophe.
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      // Takes the next character as it is, even a quote. Inside single quotes, or as the last
      // character, a backslash stands for itself.
      out += value[++i];
    } else if (quote == 0 && (c == ' ' || c == '\t')) {
      break;  // an unquoted blank ends the value
    } else {
      out += c;
    }
  }
  return out;
}

std::string readOsRelease() {
  // The first file that exists is the one to use.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    // Room for the largest read; the text is cut to what arrived below.
    std::string text(static_cast<size_t>(kMaxOsReleaseBytes), '\0');
    file.read(text.data(), kMaxOsReleaseBytes);
    // A shorter file sets the stream's fail bit, so gcount, not the stream's state, tells how much
    // was read.
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
  }
  return "";
}

}  // namespace

std::string ProductNameFromOsRelease(std::string_view text) {
  std::string pretty;
  std::string name;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Moves on before any continue below can skip the line. After a last line without a newline
    // this passes the end and stops the loop.
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    // A key that appears twice keeps its last value.
    if (key == "PRETTY_NAME") pretty = unquote(line.substr(eq + 1));
    if (key == "NAME") name = unquote(line.substr(eq + 1));
  }
  return pretty.empty() ? name : pretty;
}

std::string FormatZoneOffset(long seconds) {
  char sign = seconds < 0 ? '-' : '+';
  // The sign is set apart first, so that division and remainder work on a positive number: -12600
  // gives 210 minutes, hence "-03:30".
  long minutes = (seconds < 0 ? -seconds : seconds) / 60;
  return Format("%s%02d:%02d", sign, minutes / 60, minutes % 60);
}

std::string ArchitectureFromMachine(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "AMD64";
  if (machine == "aarch64" || machine == "arm64") return "ARM64";
  std::string out;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  // "riscv64" becomes "RISCV64".
  for (char c : machine) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace posix

Result<DiskStatus> DiskUsage(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return Fail(Errorf("statvfs: %s", ErrnoError(errno)));
  DiskStatus status;
  // Block counts are in units of f_frsize, not f_bsize. The cast makes the product 64 bits wide on
  // every platform.
  status.all = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  // f_bavail leaves out blocks reserved for root, so those count as used.
  status.free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  // f_bavail never exceeds f_blocks on a sane file system; a broken one
  // must not make "used" wrap around.
  status.used = status.all > status.free ? status.all - status.free : 0;
  return status;
}

// Returns 0 when the system does not tell.
uint64_t SystemMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

int UsableProcessors() {
  // Machines with more CPUs than a cpu_set_t holds need a larger set; grow
  // until the kernel accepts it (it answers EINVAL while the set is small).
  for (int cpus = CPU_SETSIZE; cpus <= 64 * CPU_SETSIZE; cpus *= 2) {
    // The set is allocated anew for each size, doubling from CPU_SETSIZE to 64 times that.
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    size_t size = CPU_ALLOC_SIZE(cpus);
    int count = 0;
    bool ok = sched_getaffinity(0, size, set) == 0;
    if (ok) count = CPU_COUNT_S(size, set);
    // Kept before CPU_FREE, which might change errno.
    int error = errno;
    CPU_FREE(set);
    if (ok) return count > 0 ? count : 1;
    if (error != EINVAL) break;
  }
  // Reached when the affinity can't be read; this counts online processors, including those the
  // process may not run on.
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

Result<std::string> HostName() {
  char buffer[HOST_NAME_MAX + 1];
  if (gethostname(buffer, sizeof buffer) != 0) return Fail(ErrnoError("gethostname", errno));
  // A name cut to fit may come without a terminator.
  buffer[HOST_NAME_MAX] = '\0';
  return std::string(buffer);
}

OsVersion GetOSVersionName() {
  OsVersion version;
  version.productName = posix::ProductNameFromOsRelease(posix::readOsRelease());
  utsname names;
  // If uname fails, build keeps its default.
  if (uname(&names) == 0) version.build = names.release;
  return version;
}

// On the two known architectures the answer is fixed at build time; elsewhere the kernel is asked.
std::string ArchitectureName() {
#if defined(__x86_64__)
  return "AMD64";
#elif defined(__aarch64__)
  return "ARM64";
#else
  utsname names;
  if (uname(&names) != 0) return "";
  return posix::ArchitectureFromMachine(names.machine);
#endif
}

std::string OsTitle() { return "Linux"; }

std::string OsString() { return "Linux"; }

TimeZone CurrentTimeZone() {
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return {"UTC", "+00:00"};
  // A null zone name would be undefined behaviour in a std::string, so it becomes an empty one.
  return {local.tm_zone != nullptr ? local.tm_zone : "", posix::FormatZoneOffset(local.tm_gmtoff)};
}

}  // namespace tarnwick::platform
