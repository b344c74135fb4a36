/*
 * Answers questions about files and folders straight from system calls, and creates the data
 * folder. Failures come back as errors naming the call and the path, except in the yes-or-no
 * tests, where a failed stat simply counts as no. ProgramDataPath only builds a name;
 * CreateDataFolder is what makes a folder exist.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "base/format.h"

namespace tarnwick::platform {
namespace {

// The data folder holds secrets (keys, password hashes): nobody but the
// service's own user may look inside.
constexpr mode_t kDataFolderMode = 0700;

std::string workingDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "";
  return buffer;
}

// `path` with ".", ".." and repeated slashes resolved
// as text, the way a shell user reads it.
std::string cleanPath(const std::string& path) {
  // Normalising keeps a final slash: "/a/b/." becomes "/a/b/", and the slash is then cut. A lone
  // "/" stays as it is.
  std::string out = std::filesystem::path(path).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

Result<std::string> CommonAppDataPath() { return std::string("/var/lib"); }

// Acts only when root runs it, the folder belongs to another account, and the file is a regular
// one still owned by root; otherwise it succeeds and changes nothing. lstat looks at a link
// itself, so a link fails the regular-file test.
Result<void> GiveToFolderOwner(const std::string& folder, const std::string& file) {
  if (geteuid() != 0) return Ok();
  struct stat owner {};
  if (stat(folder.c_str(), &owner) != 0) return Fail(ErrnoError("stat " + folder, errno));
  if (owner.st_uid == 0) return Ok();
  struct stat created {};
  if (lstat(file.c_str(), &created) != 0) return Fail(ErrnoError("stat " + file, errno));
  if (!S_ISREG(created.st_mode) || created.st_uid != 0) return Ok();
  if (lchown(file.c_str(), owner.st_uid, owner.st_gid) != 0)
    return Fail(ErrnoError("chown " + file, errno));
  return Ok();
}

Result<std::string> ProgramDataPath() {
  Result<std::string> common = CommonAppDataPath();
  if (!common) return common;
  return *common + "/tarnwick";
}

Result<void> CreateDataFolder(const std::string& path) {
  if (path.empty()) return Fail(ErrnoError("mkdir " + path, ENOENT));
  // Create from the top down; each mkdir that finds its folder already
  // there moves on, so a concurrent creator does no harm.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    // "/a/b/" gives the prefixes "/a", "/a/b" and "/a/b/"; the last ends in a slash and is
    // skipped. The search starts at index 1, so the root is not tried alone.
    std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && mkdir(prefix.c_str(), kDataFolderMode) != 0 &&
        errno != EEXIST) {
      return Fail(ErrnoError("mkdir " + prefix, errno));
    }
    if (end == std::string::npos) break;
  }
  // EEXIST also comes back when a plain file has the name, so only this check proves that the path
  // is a folder.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return Fail(ErrnoError("mkdir " + path, errno));
  if (!S_ISDIR(info.st_mode)) return Fail(ErrnoError("mkdir " + path, ENOTDIR));
  return Ok();
}

Result<std::string> ExePath(std::string_view argv0) {
  std::string path;
  if (argv0.find('/') != std::string_view::npos) {
    path =
        argv0.front() == '/' ? std::string(argv0) : workingDirectory() + "/" + std::string(argv0);
    path = cleanPath(path);
  } else {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero; the returned count sets the length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0) return Fail(ErrnoError("readlink /proc/self/exe", errno));
    path.assign(buffer, static_cast<size_t>(n));
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return Fail(ErrnoError("stat " + path, errno));
  if (S_ISDIR(info.st_mode)) return Fail(Errorf("%s is directory", path));
  return path;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<bool> IsEmptyDir(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return Fail(ErrnoError("open " + path, errno));
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must start at zero.
  errno = 0;
  bool empty = true;
  while (dirent* entry = readdir(dir)) {
    std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") {
      empty = false;
      break;
    }
  }
  int readError = errno;
  closedir(dir);
  // Once an entry was found the answer is certain, so a read error matters only while the folder
  // still looks empty.
  if (empty && readError != 0) return Fail(ErrnoError("read " + path, readError));
  return empty;
}

}  // namespace tarnwick::platform
