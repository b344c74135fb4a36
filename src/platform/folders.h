// Where the service keeps its data, where its executable lives, and the
// file tests the rest of the system asks for.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// The folder for data shared by all users of the machine: "/var/lib".
Result<std::string> CommonAppDataPath();

// CommonAppDataPath() joined with "tarnwick": the data folder in service mode.
Result<std::string> ProgramDataPath();

// Creates `path` and every missing parent with mode 0700, because the data
// folder holds secrets. Folders that already exist are left as they are.
// An existing path that is not a folder is an error.
Result<void> CreateDataFolder(const std::string& path);

// A file the administrator's command (running as root) has just created
// in a data folder that belongs to the service's own account is given to
// that account, so that the service can write it. Anything else (a
// command not run as root, a root-owned folder, a file owned by someone
// already, a link) is left as it is. Errors: the system's error of
// examining or changing the owner.
Result<void> GiveToFolderOwner(const std::string& folder, const std::string& file);

// The absolute path of the running program. When argv0 contains a "/" it is
// taken relative to the working directory (the way the program was started);
// otherwise the program was found through PATH and /proc/self/exe answers.
// Errors: "%s is directory" when the path names a folder, the system's error
// when it does not exist.
Result<std::string> ExePath(std::string_view argv0);

// True when the path can be examined (any kind of entry; symbolic links are
// followed).
bool Exists(const std::string& path);
// True when the path can be examined and is a regular file.
bool IsRegularFile(const std::string& path);
// True when the path can be examined and is a folder (links followed).
bool IsFolder(const std::string& path);
// True when the folder can be opened and holds no entry besides "." and
// "..". Errors: the system's error of opening or reading the folder.
Result<bool> IsEmptyDir(const std::string& path);

}  // namespace tarnwick::platform
