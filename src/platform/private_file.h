// Small files that only the service's own user may read: secrets the
// administrator fetches from the data folder (the one-time setup token).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// Replaces path with text and a line feed at once (a reader sees the old
// file or the new one, never a part). The file gets mode 0600 whatever the
// umask, and a link in its place is replaced, never followed. Errors: the
// system's, prefixed with what failed ("write /x/setup-token: ...").
Result<void> WritePrivateFile(const std::string& path, std::string_view text);

// Removes path; a missing file is no error.
Result<void> RemoveFileIfPresent(const std::string& path);

}  // namespace tarnwick::platform
