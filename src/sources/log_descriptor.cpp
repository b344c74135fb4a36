#include "sources/log_descriptor.h"

#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/format.h"

namespace tarnwick::sources {

namespace {

constexpr std::array<std::string_view, 6> kProtocolNames = {"Local", "FTP",  "HTTP",
                                                            "SSH",   "SFTP", "FTPS"};
constexpr std::array<std::string_view, 6> kProtocolShortNames = {"local", "ftp",  "http",
                                                                 "ssh",   "sftp", "ftps"};

// Large enough for any passwd entry getpwuid_r hands back in practice.
constexpr size_t kPasswdBufferSize = 16 * 1024;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The home folder of the account the service runs under: $HOME as the login
// set it, else the account's passwd entry. Empty when neither is known.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  auto buffer = std::make_unique<char[]>(kPasswdBufferSize);
  if (getpwuid_r(getuid(), &entry, buffer.get(), kPasswdBufferSize, &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

bool HasWildcard(std::string_view element) {
  return element.find_first_of("*?[") != std::string_view::npos;
}

// fnmatch quietly takes an unclosed "[" or a trailing escape as literal
// characters; a pattern holding either is malformed and names no files.
bool WellFormedElement(std::string_view element) {
  for (size_t i = 0; i < element.size(); ++i) {
    if (element[i] == '\\') {
      if (++i == element.size()) return false;
    } else if (element[i] == '[') {
      size_t j = i + 1;
      if (j < element.size() && (element[j] == '!' || element[j] == '^')) ++j;
      if (j < element.size() && element[j] == ']') ++j;  // a leading "]" is a member
      while (j < element.size() && element[j] != ']') ++j;
      if (j == element.size()) return false;
      i = j;
    }
  }
  return true;
}

// The names in folder that match pattern, sorted bytewise. "." and ".." never
// match; other names starting with a dot do, as "*" means any run of
// characters. An unreadable folder yields nothing.
std::vector<std::string> MatchingNames(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (fnmatch(pattern.c_str(), entry->d_name, 0) == 0) names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A literal element may hold escapes ("\*"): the name it stands for, read
// the way fnmatch would match it.
std::string Unescaped(std::string_view element) {
  std::string literal;
  for (size_t i = 0; i < element.size(); ++i) {
    if (element[i] == '\\' && i + 1 < element.size()) ++i;
    literal += element[i];
  }
  return literal;
}

// Expands elements[index...] below prefix, depth first, so that matches come
// out sorted within each folder and folders in sorted order.
void Expand(const std::string& prefix, const std::vector<std::string>& elements, size_t index,
            std::vector<std::string>& out) {
  if (index == elements.size()) {
    struct stat info {};
    if (stat(prefix.c_str(), &info) == 0 && S_ISREG(info.st_mode)) out.push_back(prefix);
    return;
  }
  const std::string& element = elements[index];
  if (!HasWildcard(element)) {
    const std::string literal = Unescaped(element);
    Expand(prefix.empty() ? literal : JoinPath(prefix, literal), elements, index + 1, out);
    return;
  }
  for (const std::string& name : MatchingNames(prefix, element)) {
    Expand(prefix.empty() ? name : JoinPath(prefix, name), elements, index + 1, out);
  }
}

// The elements of a path between its "/"s; empty ones (of "//" or a
// leading "/") left out.
std::vector<std::string> Elements(std::string_view text) {
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) elements.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

}  // namespace

std::string_view String(LogProtocol protocol) {
  const auto index = static_cast<size_t>(protocol);
  return index < kProtocolNames.size() ? kProtocolNames[index] : "Unknown";
}

LogProtocol ParseProtocol(std::string_view text) {
  for (size_t i = 0; i < kProtocolNames.size(); ++i) {
    if (EqualsIgnoringCase(text, kProtocolNames[i])) return static_cast<LogProtocol>(i);
  }
  return LogProtocol::kLocal;
}

bool LogDescriptor::IsDownloadable() const {
  return protocol != LogProtocol::kLocal && protocol != LogProtocol::kSsh;
}

bool LogDescriptor::IsMulti() const {
  return (!path.empty() && IsSeparator(path.back())) || path.find('*') != std::string::npos;
}

std::optional<LogDescriptor::FilePattern> LogDescriptor::filePattern() const {
  if (!IsLocal() || !IsMulti()) return std::nullopt;
  // A trailing backslash is how a folder is written on Windows; here it
  // marks the folder the same way.
  std::string pattern = ListingPattern(resolvePath(path));
  FilePattern out{pattern.starts_with('/'), Elements(pattern)};
  for (const std::string& element : out.elements) {
    if (!WellFormedElement(element)) return std::nullopt;
  }
  if (out.elements.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> LogDescriptor::Files() const {
  std::optional<FilePattern> pattern = filePattern();
  if (!pattern) return {};
  std::vector<std::string> files;
  Expand(pattern->absolute ? "/" : "", pattern->elements, 0, files);
  return files;
}

std::string ListingPattern(std::string_view path) {
  // Only log files: a folder of logs also holds rotated archives, pid files
  // and the like, which are no reading.
  static constexpr std::string_view kFolderFiles = "*.log";
  std::string pattern(path);
  if (pattern.empty() || !IsSeparator(pattern.back())) return pattern;
  pattern.back() = '/';
  pattern += kFolderFiles;
  return pattern;
}

// A name matches the pattern element by element, as Expand walks it: a
// literal element is the same name once unescaped, a wildcard element
// matches the name by fnmatch, "." and ".." match no wildcard. A pattern
// that holds "." or ".." itself names paths with those segments, which a
// path in normal form never has: those few are looked for in the listing.
bool LogDescriptor::NamesFile(std::string_view file) const {
  std::optional<FilePattern> pattern = filePattern();
  if (!pattern || file.empty()) return false;
  const bool dotted = std::ranges::any_of(
      pattern->elements, [](const std::string& e) { return e == "." || e == ".."; });
  if (dotted) {
    const std::string wanted = std::filesystem::path(file).lexically_normal().string();
    return std::ranges::any_of(Files(), [&wanted](const std::string& entry) {
      return std::filesystem::path(entry).lexically_normal().string() == wanted;
    });
  }
  if (file.starts_with('/') != pattern->absolute) return false;
  const std::vector<std::string> names = Elements(file);
  if (names.size() != pattern->elements.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& element = pattern->elements[i];
    const std::string& name = names[i];
    if (HasWildcard(element)) {
      if (name == "." || name == ".." || fnmatch(element.c_str(), name.c_str(), 0) != 0)
        return false;
    } else if (Unescaped(element) != name) {
      return false;
    }
  }
  // Files() joins the elements with one "/" each: a path written any other
  // way is not one of its entries.
  std::string joined = pattern->absolute ? "/" : "";
  for (size_t i = 0; i < names.size(); ++i) joined += (i == 0 ? "" : "/") + names[i];
  if (joined != file) return false;
  struct stat info {};
  return stat(joined.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string LogDescriptor::ResolvePath(std::string_view p) const {
  return IsLocal() ? resolvePath(p) : std::string(p);
}

std::string LogDescriptor::resolvePath(std::string_view p) {
  const bool homeOnly = p == "~";
  const bool belowHome = p.size() >= 2 && p[0] == '~' && IsSeparator(p[1]);
  if (!homeOnly && !belowHome) return std::string(p);
  const std::string home = HomeFolder();
  if (home.empty()) return std::string(p);
  if (homeOnly) return home;
  std::string rest(p.substr(2));
  // "~\logs\app.log" is a path written the Windows way; its backslashes are
  // separators, not parts of one odd file name.
  if (p[1] == '\\') std::replace(rest.begin(), rest.end(), '\\', '/');
  return JoinPath(home, rest);
}

std::string LogDescriptor::String() const {
  if (IsLocal()) {
    return Format("[id=%s, proto=%s, path=%s, new=%t]", HashId(id), sources::String(protocol), path,
                  isNew);
  }
  return Format("[id=%s, proto=%s, path=%s, server=%s, port=%d, user=%s, new=%t]", HashId(id),
                sources::String(protocol), path, server, port, user, isNew);
}

namespace {

std::string ShortPrefix(const LogDescriptor& d) {
  if (d.IsLocal()) return "local:";
  const auto index = static_cast<size_t>(d.protocol);
  std::string prefix(index < kProtocolShortNames.size() ? kProtocolShortNames[index] : "unknown");
  prefix += ':';
  prefix += d.server;
  return prefix;
}

}  // namespace

std::string LogDescriptor::ShortString() const { return ShortPrefix(*this) + path; }

std::string LogDescriptor::ShortStringForPath(std::string_view filePath) const {
  if (filePath == path) return ShortString();

  // Last element of filePath, ignoring trailing separators.
  std::string_view name = filePath;
  while (name.size() > 1 && IsSeparator(name.back())) name.remove_suffix(1);
  if (const size_t cut = name.find_last_of("/\\");
      cut != std::string_view::npos && name.size() > 1) {
    name.remove_prefix(cut + 1);
  }

  // Folder part of path: everything before its last separator; the root
  // stays "/", and a path without a folder contributes nothing.
  std::string_view folder = path;
  const size_t cut = folder.find_last_of("/\\");
  if (cut == std::string_view::npos) return ShortPrefix(*this) + std::string(name);
  folder = folder.substr(0, cut == 0 ? 1 : cut);
  std::string shown(folder);
  if (!IsSeparator(shown.back())) shown += path[cut];  // keep the source's own separator
  shown += name;
  return ShortPrefix(*this) + shown;
}

}  // namespace tarnwick::sources
