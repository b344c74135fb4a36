// The folder picker's listings: the root "/", the entries of one folder, and
// the chain of folders from the root down to a path, as a tree of entries.
//
//   FileBrowser browser(logger, DefaultBrowseFolder());
//   ListFilesResponse answer = browser.GetFiles({.path = "", .find = ""});
//   std::string json = FilesResponseJson(answer);
//
// The tree starts at one root entry "/" (a folder without label). A folder's
// entries are read with readdir; the entry type the folder reports decides
// (a stat only for symbolic links, to see whether they point at a folder,
// and for entries whose type the file system does not report). Sockets,
// FIFOs and device files are left out. Entries sort folders first, then by
// name in lower case, byte by byte.
//
// Everything here blocks on the file system: run it on the worker pool.
// A FileBrowser holds no state beyond its construction and may be used from
// several threads.
#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logging/logger.h"

namespace tarnwick::server {

// One entry of a listing.
struct FileEntry {
  std::string name;           // "/" for the root
  bool dir = false;           // a folder, or a symbolic link to one
  bool symbolicLink = false;  // the entry itself is a symbolic link
  bool hidden = false;        // the name starts with "."
  std::string label;          // left out of the answer when empty
  // The entry's own entries when they were listed; nullopt otherwise.
  std::optional<std::vector<FileEntry>> files;
  // files holds only the first entries of a larger folder.
  bool truncated = false;
};

// The entries of one folder, in order.
struct Listing {
  std::vector<FileEntry> entries;
  bool truncated = false;  // the folder held more than the cap
};

// The body of a files request; a missing member is empty.
struct FilesRequest {
  std::string path;
  std::string find;
};

// The answer.
struct ListFilesResponse {
  bool ok = true;
  std::string path;          // the request's "path"
  std::string pathSelected;  // the default path, when the server chose it
  std::vector<FileEntry> files;
  bool truncated = false;  // files holds only the first entries of a larger folder
};

// Reads a request body: a JSON object whose "path" and "find", when present
// and not null, are texts. nullopt for anything else.
std::optional<FilesRequest> ParseFilesRequest(std::string_view body);

// The answer as JSON: {"ok", "path", "pathSep": "/", "pathSelected" (only
// when set), "files", "truncated" (only when true)}; each entry {"name",
// "dir", "sl", "hidden", "lbl" (only when set), "files" (null when not
// listed), "truncated" (only when true)}. Names that are not UTF-8 have
// their stray bytes replaced by U+FFFD.
boost::json::object FilesResponseJson(const ListFilesResponse& response);

// The folder an empty request opens: "/var/log" when it is a folder, else
// the working folder of the service; "" when neither can be read.
std::string DefaultBrowseFolder();

// folder and name joined with one "/" between them: the child of "/" named
// "var" is "/var". An empty name leaves the folder ("/" for an empty
// folder); an empty folder gives the name.
std::string JoinPath(std::string_view folder, std::string_view name);

class FileBrowser {
 public:
  // A folder's listing holds at most this many entries: the first ones in
  // sort order (folders first). It keeps an answer small enough for the
  // picker to draw and the browser to hold, whatever the folder holds.
  static constexpr size_t kMaxFolderEntries = 10'000;
  // Reading a folder stops after this many entries, so that a folder of
  // millions costs bounded time and memory; the listing is then truncated
  // and its first entries come from those read.
  static constexpr size_t kMaxFolderScan = 1'000'000;

  // logger (borrowed, may be null) receives the listing warnings;
  // defaultFolder is the folder an empty request opens ("" for none);
  // maxEntries is the cap of one listing.
  FileBrowser(logging::Logger* logger, std::string defaultFolder,
              size_t maxEntries = kMaxFolderEntries);

  // Answers a request:
  // - "path" and "find" both empty: "find" and "pathSelected" become the
  //   default folder, whose own entries are listed too;
  // - "find" set: the chain of folders from the root down to it (findPath);
  // - otherwise "path" is listed, to depth 2 when empty (the root with its
  //   entries), else depth 1. A listing error is logged as "Could not list
  //   files for %s : %v" and answered with "ok" false and no files.
  ListFilesResponse GetFiles(const FilesRequest& request) const;

  // One level: for "" the root entry, else the entries of the folder path,
  // which must be absolute. keep names an entry that stays in a truncated
  // listing whatever its place (the next folder of a chain). Errors: a
  // relative path, and the system's error of opening or reading the folder
  // (a file, a missing folder, no permission).
  Result<Listing> listFolder(const std::string& path, std::string_view keep = {}) const;

  // path to depth 1 or 2: at depth 2 each folder entry carries its own
  // listing; one that fails is logged and leaves the entry's files null.
  Result<Listing> listFiles(const std::string& path, int depth) const;

  // The root with the chain of folders down to path attached: path is
  // split at "/", and each level's listing hangs under the entry of the
  // level above named by the path (exactly, as the file system names
  // it). The chain ends at the first level that cannot be listed or whose
  // entry is missing. expandLast lists the entries of the last level too.
  // Errors only when the root itself cannot be listed.
  Result<std::vector<FileEntry>> findPath(const std::string& path, bool expandLast) const;

 private:
  logging::Logger* logger_;
  std::string defaultFolder_;
  size_t maxEntries_;
};

}  // namespace tarnwick::server
