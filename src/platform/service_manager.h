// Installing, removing, starting and stopping the service through systemd.
// These run in a console process started by an administrator; the service
// itself never calls them. Every error text is meant to be printed inside
// "Failed to %s %s: %v".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::platform {

// Control codes and states in the service manager's numbering, which the
// command line and its messages use.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kStateStopped = 1;
inline constexpr uint32_t kStateStartPending = 2;
inline constexpr uint32_t kStateStopPending = 3;
inline constexpr uint32_t kStateRunning = 4;

// A service named "Tarnwick" is the unit "tarnwick.service" in unitDir.
// systemctl is always run directly with a fixed argument vector, never
// through a shell; a non-zero exit status is an error carrying what it wrote
// to standard error. Not thread-safe; meant for one command per process.
class ServiceManager {
 public:
  struct Options {
    std::string unitDir = "/etc/systemd/system";
    std::string systemctl = "/usr/bin/systemctl";
    // How long a stop may take before we give up waiting (the service goes
    // on stopping).
    std::chrono::milliseconds stopTimeout{10000};
    std::chrono::milliseconds pollInterval{300};
  };

  // Two constructors rather than a default argument: GCC cannot use the
  // member initialisers of a nested type before the enclosing class ends.
  ServiceManager();
  explicit ServiceManager(Options options);

  // Writes the unit (started at boot, Type=notify, with least privilege:
  // an account of its own that may read every file, and bind `port` when
  // it is below 1024) with `exePath` (the running program when empty) and
  // `args`, reloads systemd and enables the unit. When reloading or enabling fails the unit file is
  // removed again, so that a later install can succeed. Errors: "Service %s
  // already exists" (nothing is changed), the file system's or systemctl's.
  Result<void> InstallService(std::string_view name, std::string_view displayName,
                              std::string_view exePath, const std::vector<std::string>& args,
                              int32_t port);

  // Disables the unit, deletes its file and reloads systemd. A running
  // service keeps running until stopped. Errors: "Service %s is not
  // installed", systemctl's or the file system's.
  Result<void> RemoveService(std::string_view name);

  // Starts the unit without waiting for it to run. Errors: "Could not access
  // service: %v", "Could not start service: %v".
  Result<void> StartService(std::string_view name);

  // Sends `controlCode` (only kControlStop exists on this platform) and
  // waits until the service reaches `targetState`, polling every
  // pollInterval for up to stopTimeout. A stop sent to a service that is not
  // running is refused. Errors: "Could not access service: %v", "Could not
  // send control=%d: %v", "Could not retrieve service status: %v", "Timeout
  // waiting for service to go to state=%d".
  Result<void> ControlService(std::string_view name, uint32_t controlCode, uint32_t targetState);

 private:
  std::string unitPath(std::string_view name) const;
  Result<void> systemctl(const std::vector<std::string>& args) const;
  // The unit's state as one of the kState constants, 0 for a state that
  // has no counterpart (like "maintenance" or an unknown word).
  Result<uint32_t> queryState(const std::string& unit) const;

  Options options_;
};

}  // namespace tarnwick::platform
