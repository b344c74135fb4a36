/*
 * Installs, removes, starts and stops a systemd service by writing a unit file into a configured
 * folder and running systemctl. The presence of that file, not systemd's own view, decides whether
 * a service counts as installed, and it is checked before systemctl is asked for anything.
 * Requests fail with systemctl's own words when it exits non-zero, while state queries go by the
 * word it prints. Stopping is the one operation that waits, polling until the wanted state or a
 * deadline is reached.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "platform/folders.h"
#include "platform/posix/subprocess.h"
#include "platform/posix/unit_file.h"

namespace tarnwick::platform {
namespace {

using Clock = std::chrono::steady_clock;

// systemctl's complaint as one line: its standard error, lines joined, or
// the exit status when it said nothing.
Error programError(const std::string& program, const std::vector<std::string>& args,
                   const posix::ProgramResult& result) {
  std::string text;
  size_t start = 0;
  const std::string& err = result.err;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string_view line(err.data() + start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // Blank lines add no separator: "Access denied\n\nSee the logs.\n" becomes "Access denied; See
    // the logs."
    if (!line.empty()) {
      if (!text.empty()) text += "; ";
      text += line;
    }
    // Steps over the newline. After a last line without one, start becomes size + 1, which also
    // ends the loop.
    start = end + 1;
  }
  if (text.empty()) {
    std::string command = program;
    for (const std::string& arg : args) command += " " + arg;
    text = Format("%s: exit status %d", command, result.exitStatus);
  }
  return Error(std::move(text));
}

// lstat, so that a dangling link in the unit folder still counts as an
// installed unit rather than being overwritten.
Result<void> unitExists(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return Fail(ErrnoError("stat " + path, errno));
  return Ok();
}

Result<void> writeNewFile(const std::string& path, const std::string& text) {
  // O_EXCL: installing never replaces a unit that appeared meanwhile.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(ErrnoError("create " + path, errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before close and unlink, since either may change errno.
      Error error = ErrnoError("write " + path, errno);
      close(fd);
      // A cut-off unit left here would make the next install report that the service already
      // exists.
      unlink(path.c_str());
      return Fail(error);
    }
    // write may take only part of the text; the next pass goes on from here.
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    Error error = ErrnoError("write " + path, errno);
    unlink(path.c_str());
    return Fail(error);
  }
  return Ok();
}

// "failed" counts as stopped, so a unit that crashes while stopping still ends a wait for the
// stopped state. An unlisted word gives 0, and such a wait keeps polling.
uint32_t stateOf(std::string_view activeState) {
  if (activeState == "active" || activeState == "reloading") return kStateRunning;
  if (activeState == "inactive" || activeState == "failed") return kStateStopped;
  if (activeState == "activating") return kStateStartPending;
  if (activeState == "deactivating") return kStateStopPending;
  return 0;
}

}  // namespace

ServiceManager::ServiceManager() : ServiceManager(Options{}) {}

ServiceManager::ServiceManager(Options options) : options_(std::move(options)) {}

std::string ServiceManager::unitPath(std::string_view name) const {
  return options_.unitDir + "/" + posix::UnitName(name);
}

Result<void> ServiceManager::systemctl(const std::vector<std::string>& args) const {
  Result<posix::ProgramResult> result = posix::RunProgram(options_.systemctl, args);
  if (!result) return Fail(result.error());
  if (result->exitStatus != 0) return Fail(programError(options_.systemctl, args, *result));
  return Ok();
}

Result<uint32_t> ServiceManager::queryState(const std::string& unit) const {
  // is-active exits non-zero for every state but "active"; the state word
  // on standard output is the answer.
  std::vector<std::string> args = {"is-active", unit};
  Result<posix::ProgramResult> result = posix::RunProgram(options_.systemctl, args);
  if (!result) return Fail(result.error());
  std::string_view out = result->out;
  // Without a newline find returns npos, and substr then keeps the whole output.
  out = out.substr(0, out.find('\n'));
  while (!out.empty() && (out.back() == ' ' || out.back() == '\r')) out.remove_suffix(1);
  // No state word at all means the query itself failed, so standard error or the exit status is
  // reported instead.
  if (out.empty()) return Fail(programError(options_.systemctl, args, *result));
  return stateOf(out);
}

Result<void> ServiceManager::InstallService(std::string_view name, std::string_view displayName,
                                            std::string_view exePath,
                                            const std::vector<std::string>& args, int32_t port) {
  Result<std::string> exe =
      exePath.empty() ? ExePath("") : Result<std::string>(std::string(exePath));
  if (!exe) return Fail(exe.error());
  // systemd takes only absolute program paths.
  std::error_code ec;
  // Relative paths are taken from the current folder and dots are folded without resolving links:
  // in /opt, "bin/../tarnwick" becomes "/opt/tarnwick".
  std::string absolute = std::filesystem::absolute(*exe, ec).lexically_normal().string();
  if (ec) return Fail(Error(ec.message()));
  if (!posix::SystemdCanRun(absolute)) {
    return Fail(
        Errorf("%s: systemd cannot run a program whose path holds quotes, backslashes or control "
               "characters",
               absolute));
  }

  std::string path = unitPath(name);
  // A stat that fails for some other reason than a missing file also passes here; creating the
  // file then reports the trouble.
  if (unitExists(path)) return Fail(Errorf("Service %s already exists", name));
  if (Result<void> written =
          writeNewFile(path, posix::UnitFileText(displayName, absolute, args, port));
      !written) {
    // Reached when the unit appeared between the check above and the create, so both cases read
    // the same to the user.
    if (written.error().Is(ErrorKind::kAlreadyExists))
      return Fail(Errorf("Service %s already exists", name));
    return written;
  }
  std::string unit = posix::UnitName(name);
  // The reload lets systemd see the new file before enable names it. The first failure stays in
  // enabled, and a failed reload skips enable.
  Result<void> enabled = systemctl({"daemon-reload"});
  if (enabled) enabled = systemctl({"enable", unit});
  if (!enabled) {
    // Leave nothing half-installed behind, as if the install never ran.
    unlink(path.c_str());
    (void)systemctl({"daemon-reload"});
    return enabled;
  }
  return Ok();
}

Result<void> ServiceManager::RemoveService(std::string_view name) {
  std::string path = unitPath(name);
  if (!unitExists(path)) return Fail(Errorf("Service %s is not installed", name));
  std::string unit = posix::UnitName(name);
  // Disabling comes before the unlink, so a refusal leaves the unit file in place.
  if (Result<void> disabled = systemctl({"disable", unit}); !disabled) return disabled;
  if (unlink(path.c_str()) != 0) return Fail(ErrnoError("remove " + path, errno));
  // The file is already gone here, so an error from this reload does not mean that the unit is
  // still installed.
  return systemctl({"daemon-reload"});
}

Result<void> ServiceManager::StartService(std::string_view name) {
  if (Result<void> found = unitExists(unitPath(name)); !found) {
    return Fail(Errorf("Could not access service: %v", found.error()));
  }
  // --no-block: return once systemd has accepted the start; a service that
  // fails later is not reported here.
  if (Result<void> started = systemctl({"start", "--no-block", posix::UnitName(name)}); !started) {
    return Fail(Errorf("Could not start service: %v", started.error()));
  }
  return Ok();
}

Result<void> ServiceManager::ControlService(std::string_view name, uint32_t controlCode,
                                            uint32_t targetState) {
  if (Result<void> found = unitExists(unitPath(name)); !found) {
    return Fail(Errorf("Could not access service: %v", found.error()));
  }
  std::string unit = posix::UnitName(name);
  // Stop is the one control handled; other codes are refused before systemctl runs.
  if (controlCode != kControlStop) {
    return Fail(Errorf("Could not send control=%d: %v", controlCode,
                       Error("The requested control is not valid for this service.")));
  }

  // systemd would accept a stop for a stopped unit and do nothing; refuse
  // it instead, so that "stop" on a stopped service is an error.
  Result<uint32_t> state = queryState(unit);
  if (!state) return Fail(Errorf("Could not retrieve service status: %v", state.error()));
  if (*state == kStateStopped) {
    return Fail(Errorf("Could not send control=%d: %v", controlCode,
                       Error("The service has not been started.")));
  }
  if (Result<void> sent = systemctl({"stop", "--no-block", unit}); !sent) {
    return Fail(Errorf("Could not send control=%d: %v", controlCode, sent.error()));
  }

  // Counted from the moment systemd accepted the stop, on a steady clock that changes to the
  // system time do not move.
  Clock::time_point deadline = Clock::now() + options_.stopTimeout;
  // Assumed rather than queried, so a wait for the stopped state polls at least once. A target of
  // kStateStopPending returns at once.
  uint32_t current = kStateStopPending;
  while (current != targetState) {
    // Checked before each sleep, so the wait can run over the deadline by one interval and one
    // query.
    if (Clock::now() > deadline)
      return Fail(Errorf("Timeout waiting for service to go to state=%d", targetState));
    std::this_thread::sleep_for(options_.pollInterval);
    state = queryState(unit);
    // The stop was already sent, so the unit may still go down after this error.
    if (!state) return Fail(Errorf("Could not retrieve service status: %v", state.error()));
    current = *state;
  }
  return Ok();
}

}  // namespace tarnwick::platform
