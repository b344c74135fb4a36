#include "server/api/file_browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/format.h"
#include "base/strings.h"
#include "server/api/log_access.h"
#include "server/http/json_fields.h"
#include "server/http/net_util.h"

namespace tarnwick::server {

namespace json = boost::json;

namespace {

// The folder that holds the system's logs: where a new source most likely
// points.
constexpr const char* kLogFolder = "/var/log";

// An entry while its folder is read, with the key it sorts by.
struct Candidate {
  FileEntry entry;
  std::string lowerName;
};

// Folders first, then the name in lower case, byte by byte; names that
// differ only in case keep a fixed order by their bytes.
bool SortsBefore(const Candidate& a, const Candidate& b) {
  if (a.entry.dir != b.entry.dir) return a.entry.dir;
  if (a.lowerName != b.lowerName) return a.lowerName < b.lowerName;
  return a.entry.name < b.entry.name;
}

// What one directory entry is, from the type the folder reports; a stat
// only where that type does not say enough. nullopt for the entries the
// picker leaves out: sockets, FIFOs and devices.
std::optional<FileEntry> Examine(int folder, const char* name, unsigned char type) {
  FileEntry entry;
  entry.name = name;
  entry.hidden = name[0] == '.';
  struct stat info;
  if (type == DT_UNKNOWN) {
    // An entry that vanished or cannot be examined is still shown, as a
    // plain file.
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.hidden = false;
      return entry;
    }
    type = IFTODT(info.st_mode);
  }
  switch (type) {
    case DT_DIR:
      entry.dir = true;
      return entry;
    case DT_REG:
      return entry;
    case DT_LNK:
      // A link to a folder opens like a folder; a dangling one is a file.
      entry.symbolicLink = true;
      entry.dir = fstatat(folder, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
      return entry;
    default:
      return std::nullopt;
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The entry of entries named name, or null.
FileEntry* FindEntry(std::vector<FileEntry>& entries, std::string_view name) {
  auto found =
      std::ranges::find_if(entries, [name](const FileEntry& entry) { return entry.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

// A path split at "/": "/var/log" gives "", "var", "log".
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  for (;;) {
    size_t slash = path.find('/');
    parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

json::array EntriesJson(const std::vector<FileEntry>& entries) {
  json::array list;
  list.reserve(entries.size());
  for (const FileEntry& entry : entries) {
    json::object out;
    out["name"] = ValidUtf8(entry.name);
    out["dir"] = entry.dir;
    out["sl"] = entry.symbolicLink;
    out["hidden"] = entry.hidden;
    if (!entry.label.empty()) out["lbl"] = entry.label;
    if (entry.files) {
      out["files"] = EntriesJson(*entry.files);
    } else {
      out["files"] = nullptr;
    }
    if (entry.truncated) out["truncated"] = true;
    list.emplace_back(std::move(out));
  }
  return list;
}

}  // namespace

std::optional<FilesRequest> ParseFilesRequest(std::string_view body) {
  std::optional<json::value> parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  FilesRequest request;
  if (!ReadText(parsed->as_object(), "path", request.path) ||
      !ReadText(parsed->as_object(), "find", request.find)) {
    return std::nullopt;
  }
  return request;
}

json::object FilesResponseJson(const ListFilesResponse& response) {
  json::object out;
  out["ok"] = response.ok;
  out["path"] = ValidUtf8(response.path);
  out["pathSep"] = "/";
  if (!response.pathSelected.empty()) out["pathSelected"] = ValidUtf8(response.pathSelected);
  out["files"] = EntriesJson(response.files);
  if (response.truncated) out["truncated"] = true;
  return out;
}

std::string DefaultBrowseFolder() {
  std::error_code ec;
  if (std::filesystem::is_directory(kLogFolder, ec)) return kLogFolder;
  std::filesystem::path current = std::filesystem::current_path(ec);
  return ec ? std::string() : current.string();
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (name.empty()) return folder.empty() ? std::string("/") : std::string(folder);
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

FileBrowser::FileBrowser(logging::Logger* logger, std::string defaultFolder, size_t maxEntries)
    : logger_(logger), defaultFolder_(std::move(defaultFolder)), maxEntries_(maxEntries) {}

ListFilesResponse FileBrowser::GetFiles(const FilesRequest& request) const {
  ListFilesResponse out;
  out.path = request.path;
  std::string find = request.find;
  if (request.path.empty() && find.empty() && !defaultFolder_.empty()) {
    find = defaultFolder_;
    out.pathSelected = defaultFolder_;
  }

  std::optional<Error> failure;
  if (!find.empty()) {
    Result<std::vector<FileEntry>> found = findPath(find, !out.pathSelected.empty());
    if (found) {
      out.files = std::move(*found);
      return out;
    }
    failure = found.error();
  } else {
    Result<Listing> listed = listFiles(request.path, request.path.empty() ? 2 : 1);
    if (listed) {
      out.files = std::move(listed->entries);
      out.truncated = listed->truncated;
      return out;
    }
    failure = listed.error();
  }
  if (logger_ != nullptr) {
    logger_->Warnf("Could not list files for %s : %v",
                   EscapeControl(find.empty() ? request.path : find), *failure);
  }
  out.ok = false;
  return out;
}

Result<Listing> FileBrowser::listFolder(const std::string& path, std::string_view keep) const {
  Listing listing;
  if (path.empty()) {
    FileEntry root;
    root.name = "/";
    root.dir = true;
    listing.entries.push_back(std::move(root));
    return listing;
  }
  if (!path.starts_with('/'))
    return Fail(Format("%s is not an absolute path", path), ErrorKind::kInvalidArgument);

  // O_NONBLOCK: a FIFO named as a folder must fail at once, not wait for a
  // writer.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(ErrnoError("open " + path, errno));
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    int failure = errno;
    close(fd);
    return Fail(ErrnoError("open " + path, failure));
  }

  std::vector<Candidate> found;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) return Fail(ErrnoError("readdir " + path, errno));
      break;
    }
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (found.size() == kMaxFolderScan) {
      listing.truncated = true;
      break;
    }
    std::optional<FileEntry> entry = Examine(fd, item->d_name, item->d_type);
    if (!entry) continue;
    std::string lower = LowerAscii(entry->name);
    found.push_back(Candidate{std::move(*entry), std::move(lower)});
  }

  if (found.size() > maxEntries_) {
    listing.truncated = true;
    auto cut = found.begin() + static_cast<std::ptrdiff_t>(maxEntries_);
    std::ranges::nth_element(found, cut, SortsBefore);
    // The next folder of a chain stays, so the chain can go on below it.
    auto named = [keep](const Candidate& c) { return c.entry.name == keep; };
    auto kept = keep.empty() ? found.end() : std::find_if(cut, found.end(), named);
    if (kept != found.end()) std::iter_swap(cut++, kept);
    found.erase(cut, found.end());
  }
  std::ranges::sort(found, SortsBefore);
  listing.entries.reserve(found.size());
  for (Candidate& candidate : found) listing.entries.push_back(std::move(candidate.entry));
  return listing;
}

Result<Listing> FileBrowser::listFiles(const std::string& path, int depth) const {
  Result<Listing> listing = listFolder(path);
  if (!listing || depth <= 1) return listing;
  for (FileEntry& entry : listing->entries) {
    if (!entry.dir) continue;
    const std::string below = JoinPath(path, entry.name);
    Result<Listing> sub = listFiles(below, depth - 1);
    if (!sub) {
      if (logger_ != nullptr)
        logger_->Warnf("Could not list files for %s : %v", EscapeControl(below), sub.error());
      continue;
    }
    entry.files = std::move(sub->entries);
    entry.truncated = sub->truncated;
  }
  return listing;
}

Result<std::vector<FileEntry>> FileBrowser::findPath(const std::string& path,
                                                     bool expandLast) const {
  // Each level is listed and hung under the entry of the level above that
  // the previous component names. The leading empty component of an
  // absolute path stands for the root "/", so the chain starts under it.
  const std::vector<std::string> components = SplitPath(path);
  std::vector<FileEntry> root;
  std::vector<FileEntry>* above = nullptr;  // the listing of the level above
  std::string folder;
  std::string previous;
  bool complete = true;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    Result<Listing> listing = listFolder(folder, component);
    if (!listing) {
      if (i == 0) return Fail(listing.error());
      complete = false;
      break;
    }
    if (i == 0) {
      root = std::move(listing->entries);
      above = &root;
    } else {
      FileEntry* parent = FindEntry(*above, previous);
      if (parent == nullptr) {
        complete = false;
        break;
      }
      parent->files = std::move(listing->entries);
      parent->truncated = listing->truncated;
      above = &*parent->files;
    }
    folder = JoinPath(folder, component);
    previous = component.empty() ? "/" : component;
  }
  if (expandLast && complete && above != nullptr) {
    if (FileEntry* last = FindEntry(*above, previous)) {
      if (Result<Listing> listing = listFolder(folder)) {
        last->files = std::move(listing->entries);
        last->truncated = listing->truncated;
      }
    }
  }
  return root;
}

}  // namespace tarnwick::server
