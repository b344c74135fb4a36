// The session data file "sessions.dat", as start-up opens it.
#pragma once

#include <memory>
#include <string>

#include "kv/db.h"
#include "logging/logger.h"

namespace tarnwick::sessions {

// Opens the session data file at path (a damaged one is deleted and made
// anew once, with its messages in the log) and creates its bucket
// "sessions.config". Never fails: problems are logged, and a file that
// cannot be opened gives null (then nobody can log in).
std::unique_ptr<kv::DB> OpenOrRecreateSessionFile(logging::Logger& logger, const std::string& path);

}  // namespace tarnwick::sessions
