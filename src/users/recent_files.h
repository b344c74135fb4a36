// The rule that keeps the list of recently opened files.
#pragma once

#include <string>
#include <vector>

#include "encoding/binary_time.h"
#include "sources/log_descriptor.h"
#include "users/user.h"

namespace tarnwick::users {

// The recent files after opening path through descriptor at now: the entry
// for the same source and path (or, for a local source, any local entry
// with that path) gets the time, else a new entry is added; the list is
// sorted oldest first and cut to the kMaxRecentFiles newest.
std::vector<RecentFile> AddRecentFile(std::vector<RecentFile> files,
                                      const sources::LogDescriptor& descriptor,
                                      const std::string& path, const encoding::Time& now);

}  // namespace tarnwick::users
