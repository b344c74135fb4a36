// The text of the systemd unit that runs the service.
#pragma once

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

// The unit: started at boot (WantedBy=multi-user.target), running as root,
// Type=notify because the service reports readiness itself, files private
// to root (UMask=0077), no privilege gain, a private /tmp, a read-only
// system and read-only home folders with only the data folder
// /var/lib/tarnwick writable, and restarted when it fails. The Debian
// package installs this same text (packaging/tarnwick.service).
std::string UnitFileText(std::string_view displayName, std::string_view exePath,
                         const std::vector<std::string>& args);

}  // namespace tarnwick::platform::posix
