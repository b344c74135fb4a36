// The log-source record: one place the user reads logs from, with the
// protocol that reaches it and the query operations the rest of the system
// asks of it. Descriptors are plain values; every holder works on its own
// copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sources/log_id.h"

namespace tarnwick::sources {

// How a source is reached. The numbers are stored in the data file and must
// never change. A damaged data file can hold a value above kFtps; the text
// operations show such a value as "Unknown".
enum class LogProtocol : uint8_t {
  kLocal = 0,  // a file, folder or wildcard pattern on this machine
  kFtp = 1,    // downloaded into the remote cache
  kHttp = 2,   // downloaded into the remote cache; cannot be listed
  kSsh = 3,    // read in place over SFTP
  kSftp = 4,   // accepted and stored; no fetcher or lister exists for it
  kFtps = 5,   // accepted and stored; no fetcher or lister exists for it
};

// The protocol's name: "Local", "FTP", "HTTP", "SSH", "SFTP", "FTPS"
// ("Unknown" for a value above 5).
std::string_view String(LogProtocol protocol);

// The protocol whose name equals text ignoring ASCII case; any other text
// (the empty one too) gives kLocal.
LogProtocol ParseProtocol(std::string_view text);

struct LogDescriptor {
  LogId id = 0;  // 0 until the store assigns one
  LogProtocol protocol = LogProtocol::kLocal;
  // Local: a file, a folder (ending in "/" or a backslash) or a wildcard
  // pattern. Remote: the path on the server (for HTTP the URL path with its
  // query).
  std::string path;
  std::string server;  // empty for local sources
  int32_t port = 0;
  std::string user;
  std::string password;  // clear text in memory only; never in any text form
  bool isNew = false;    // stored but not opened yet; the dashboard marks it
  // An HTTP source's scheme as the user wrote it: "http" or "https". Empty
  // for every other source and for an HTTP source stored before the scheme
  // was kept; such a source is fetched by its port (443: "https").
  std::string scheme;

  bool IsLocal() const { return protocol == LogProtocol::kLocal; }
  bool IsRemote() const { return protocol != LogProtocol::kLocal; }
  // Sources read from a downloaded copy: every protocol but Local and SSH.
  bool IsDownloadable() const;
  // The source names several files: path ends with "/" or a backslash, or
  // contains "*" anywhere. Holds for every protocol.
  bool IsMulti() const;

  // Full paths of the regular files (after following links) that a local
  // multi-file source names, sorted by name within each folder. A folder
  // source lists its "*.log" files, not those of sub-folders. Matching is
  // case-sensitive; wildcards may stand in folder elements too. Empty for
  // every other source, for a malformed pattern and when nothing matches;
  // unreadable folders are skipped. Reads the file system.
  std::vector<std::string> Files() const;
  // Whether file, a full path in the form Files() gives its entries, is one
  // of them, found without listing a folder: its elements match the
  // pattern's one by one and it is a regular file after following links.
  // (A folder that may be searched but not read is no hindrance here.)
  // Reads the file system for that one file.
  bool NamesFile(std::string_view file) const;

  // For a local source: path with a leading "~" expanded (resolvePath); for
  // any other protocol: path unchanged.
  std::string ResolvePath(std::string_view path) const;
  // Home-folder expansion regardless of protocol: "~" gives the home folder,
  // "~/rest" and "~\rest" give the home folder joined with rest. Anything
  // else ("~user", a "~" further in) and any path when the home folder is
  // unknown comes back unchanged.
  static std::string resolvePath(std::string_view path);

  // Text for diagnostic log lines, without the password:
  //   local:  "[id=%s, proto=%s, path=%s, new=%t]"
  //   remote: "[id=%s, proto=%s, path=%s, server=%s, port=%d, user=%s, new=%t]"
  std::string String() const;
  // The source in user-facing log lines: "local:" + path, or the lower-cased
  // protocol name, ":", server and path run together ("ssh:srv/var/log/x").
  std::string ShortString() const;
  // ShortString for one file of the source: when filePath equals path the
  // same as ShortString(); otherwise the folder part of path joined with the
  // last element of filePath.
  std::string ShortStringForPath(std::string_view filePath) const;

  // The scheme an HTTP source is fetched with: scheme when set, otherwise
  // "https" for port 443 and "http" for any other.
  std::string HttpScheme() const;

  // The record's stored form: a value stream of eight single values, in
  // this order: id, protocol, path, server, port, user, password, isNew;
  // then, only when scheme is set, a ninth: scheme as a text. Readers that
  // know eight values read such a record as before (they stop after the
  // eighth), and a record of eight values reads with an empty scheme.
  Result<std::string> Encode() const;
  // Reads the values of Encode back. Fails (kind kCorrupt or kEndOfFile) on
  // the first one of the eight that is missing, of the wrong kind or out of
  // its field's range, and on a ninth that is not a text.
  static Result<LogDescriptor> Decode(std::string_view bytes);

  bool operator==(const LogDescriptor&) const = default;

 private:
  // The pattern Files() expands: the resolved path, "*.log" added to a
  // folder, split at "/". nullopt for a source that names no local files
  // and for a malformed pattern.
  struct FilePattern {
    bool absolute = false;
    std::vector<std::string> elements;
  };
  std::optional<FilePattern> filePattern() const;
};

// The file-name pattern a listing of a multi-file source expands, for every
// protocol alike: a folder (a path ending in "/" or a backslash) stands for
// its "*.log" files, with "/" before them; any other path is its own
// pattern.
std::string ListingPattern(std::string_view path);

// An ordered list of sources.
using LogDescriptors = std::vector<LogDescriptor>;

// A deep copy in the same order; changing the copy never changes the list it
// was made from.
inline LogDescriptors Clone(const LogDescriptors& descriptors) { return descriptors; }

}  // namespace tarnwick::sources
