// Facts about the machine, for the start-up banner and system summary.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// Byte counts of a volume. used = all - free, where free is what the caller
// may still use (space reserved for root is not free to us).
struct DiskStatus {
  uint64_t all = 0;
  uint64_t used = 0;
  uint64_t free = 0;
};

// Disk usage of the volume holding `path`. Errors: "statvfs: %s" with the
// system's error text.
Result<DiskStatus> DiskUsage(const std::string& path);

// Installed physical memory in bytes, 0 when it cannot be told.
uint64_t SystemMemory();

// Processors this process may run on (its CPU affinity), at least 1.
int UsableProcessors();

// The machine's host name. Errors: the system's error.
Result<std::string> HostName();

struct OsVersion {
  std::string productName;  // PRETTY_NAME of os-release, else NAME
  std::string build;        // the kernel release, like "6.1.0-18-amd64"
};

// Texts are empty when they cannot be read.
OsVersion GetOSVersionName();

// The processor architecture in capitals: "AMD64" on x86-64, "ARM64" on
// aarch64, otherwise the machine name the kernel reports.
std::string ArchitectureName();

// Both "Linux".
std::string OsTitle();
std::string OsString();

struct TimeZone {
  std::string abbreviation;  // as the C library reports it: "CET", "IST", "UTC"
  std::string offset;        // current offset from UTC: "+01:00", "-03:30"
};

// The local time zone now (honours TZ as last set with tzset).
TimeZone CurrentTimeZone();

}  // namespace tarnwick::platform
