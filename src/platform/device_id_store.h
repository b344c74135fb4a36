// Where the usage ping keeps this installation's device identifier: the
// file "device-id" in the data folder, readable and writable by the
// service's user only. The service and a foreground run have data folders
// of their own, and so identifiers of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// The stored text without surrounding blanks and line breaks; nullopt when
// there is no file. Errors: the system's, for a file that exists but cannot
// be read.
Result<std::optional<std::string>> ReadDeviceId(const std::string& dataPath);

// Replaces the stored text at once: a reader sees the old file or the new
// one, never a part. The file gets mode 0600 whatever the umask. Errors:
// the system's, prefixed with what failed ("write /x/device-id: ...").
Result<void> StoreDeviceId(const std::string& dataPath, std::string_view text);

}  // namespace tarnwick::platform
