/*
 * Turns the raw bytes of an FTP LIST answer into the file names that match a pattern. Bytes arrive
 * through Add in pieces of any size, which are cut into lines; each line is parsed as a DOS or
 * Unix entry, counted, then filtered. Finish comes last: it takes in a final line that had no
 * newline and hands the names over, so it is meant to be called once.
 */
#include "remote/ftp_listing.h"

#include <fnmatch.h>

#include <cctype>

#include "base/format.h"

namespace tarnwick::remote {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of text, taken off its front.
std::string_view NextWord(std::string_view& text) {
  // On blank or empty text the word comes back empty, which callers take as a missing column.
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  std::string_view word = text.substr(start, end - start);
  text.remove_prefix(end);
  return word;
}

// What follows the last word taken: one separating blank run skipped, the
// rest as written (names may hold blanks).
std::string_view Rest(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<FtpListEntry> ParseFtpListLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  FtpListEntry entry;
  // A Unix mode never starts with a digit, while a DOS date such as "01-31-24" does.
  if (IsDigit(line.front())) {
    // DOS: date, time, "<DIR>" or a size, the name.
    std::string_view rest = line;
    NextWord(rest);
    NextWord(rest);
    std::string_view kind = NextWord(rest);
    if (kind.empty()) return std::nullopt;
    entry.isDirectory = kind == "<DIR>";
    entry.name = std::string(Rest(rest));
  } else {
    // Unix: mode, links, owner, group, size, month, day, time or year, the
    // name.
    std::string_view rest = line;
    std::string_view mode = NextWord(rest);
    // One type letter plus nine permission letters make 10; a longer mode passes too. A "total 12"
    // line stops here, as "total" has 5.
    if (mode.size() < 10 ||
        std::string_view("-dlbcps").find(mode.front()) == std::string_view::npos) {
      return std::nullopt;
    }
    for (int i = 0; i < 7; ++i) {
      if (NextWord(rest).empty()) return std::nullopt;
    }
    entry.isDirectory = mode.front() == 'd';
    std::string_view name = Rest(rest);
    // A link is listed under its own name: "a.log -> b.log" gives "a.log".
    if (mode.front() == 'l') {
      size_t arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    entry.name = std::string(name);
  }
  if (entry.name.empty()) return std::nullopt;
  return entry;
}

FtpListing::FtpListing(std::string pattern, int64_t maxEntries, int64_t maxBytes)
    : pattern_(std::move(pattern)), maxEntries_(maxEntries), maxBytes_(maxBytes) {}

Result<void> FtpListing::Add(std::string_view bytes) {
  // Counts every byte received, including those of lines dropped later.
  bytes_ += static_cast<int64_t>(bytes.size());
  if (bytes_ > maxBytes_)
    return Fail(Format("The listing is longer than %d bytes", maxBytes_), ErrorKind::kTooLarge);
  for (;;) {
    size_t end = bytes.find('\n');
    if (end == std::string_view::npos) break;
    if (partial_.empty()) {
      if (auto added = addLine(bytes.substr(0, end)); !added) return added;
    } else {
      partial_.append(bytes.substr(0, end));
      std::string line = std::move(partial_);
      partial_.clear();
      if (auto added = addLine(line); !added) return added;
    }
    bytes.remove_prefix(end + 1);
  }
  // A piece may end mid-line: "a.l" waits here until "og\n" completes it.
  partial_.append(bytes);
  return Ok();
}

Result<std::vector<std::string>> FtpListing::Finish() {
  if (!partial_.empty()) {
    std::string line = std::move(partial_);
    partial_.clear();
    if (auto added = addLine(line); !added) return Fail(added.error());
  }
  return std::move(names_);
}

Result<void> FtpListing::addLine(std::string_view line) {
  std::optional<FtpListEntry> entry = ParseFtpListLine(line);
  if (!entry) return Ok();
  // Directories and names outside the pattern count too, so the limit bounds the lines parsed, not
  // the names kept.
  if (++entries_ > maxEntries_) {
    return Fail(Format("The listing has more than %d entries", maxEntries_), ErrorKind::kTooLarge);
  }
  if (entry->isDirectory || entry->name == "." || entry->name == "..") return Ok();
  // With FNM_PERIOD a leading dot must be matched explicitly: "*.log" skips ".old.log". An empty
  // pattern keeps every file.
  if (!pattern_.empty() && fnmatch(pattern_.c_str(), entry->name.c_str(), FNM_PERIOD) != 0)
    return Ok();
  names_.push_back(std::move(entry->name));
  return Ok();
}

}  // namespace tarnwick::remote
