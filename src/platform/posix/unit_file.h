// The text of the systemd unit that runs the service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform::posix {

// "Tarnwick" → "tarnwick.service".
std::string UnitName(std::string_view serviceName);

// One word of an ExecStart= line. "%" and "$" are doubled everywhere
// (systemd expands specifiers and variables even inside quotes); a word that
// is empty or holds blanks, quotes, backslashes or control characters is put
// in double quotes with C-style escapes.
std::string QuoteUnitArgument(std::string_view word);

// False when systemd would refuse `exePath` as the program of ExecStart=:
// it takes no quotes, backslashes or control characters there (blanks,
// quoted, are fine).
bool SystemdCanRun(std::string_view exePath);

// Ports below this one are bound only with CAP_NET_BIND_SERVICE.
inline constexpr int32_t kFirstUnprivilegedPort = 1024;

// The unit: started at boot (WantedBy=multi-user.target), Type=notify
// because the service reports readiness itself, restarted when it fails.
// It runs with least privilege: an account systemd makes for it
// (DynamicUser), only the capability to read every file
// (CAP_DAC_READ_SEARCH) and, for a port below kFirstUnprivilegedPort, to
// bind it; files private to it (UMask=0077); no privilege gain; a
// read-only system and read-only home folders with only the data folder
// /var/lib/tarnwick writable; a private /tmp, pseudo devices only, kernel
// settings, modules, logs, control groups, clock and host name out of
// reach; Internet, local and netlink sockets only; the system calls of a
// service without the privileged ones. The Debian package installs this
// same text for the default port (packaging/tarnwick.service).
std::string UnitFileText(std::string_view displayName, std::string_view exePath,
                         const std::vector<std::string>& args, int32_t port);

}  // namespace tarnwick::platform::posix
