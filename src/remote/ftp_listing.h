// The text of an FTP LIST answer, read as it arrives: one entry per line in
// the Unix form ("-rw-r--r-- 1 user group 120 Jan 04 03:00 app.log") or
// the DOS form ("01-04-27  03:00AM  120 app.log", "<DIR>" for folders), with
// bounds on the entries and the bytes, so that an endless answer costs no
// more than the bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::remote {

struct FtpListEntry {
  std::string name;  // a link's name without its " -> target"
  bool isDirectory = false;
};

// One line of a LIST answer, without its line end. Nothing for lines that
// name no entry ("total 12", blank lines, text in no known form).
std::optional<FtpListEntry> ParseFtpListLine(std::string_view line);

// Collects the names of a LIST answer that are not folders and match
// pattern (fnmatch, a leading "." matched only by a leading "."; an empty
// pattern matches every name), leaving out "." and "..".
class FtpListing {
 public:
  FtpListing(std::string pattern, int64_t maxEntries, int64_t maxBytes);

  // Takes the next bytes of the answer. An error (kind kTooLarge) once the
  // answer holds more entries or bytes than allowed; after it nothing more
  // is taken.
  Result<void> Add(std::string_view bytes);
  // Ends the answer (a last line without a line end counts) and gives the
  // names in the server's order.
  Result<std::vector<std::string>> Finish();

 private:
  Result<void> addLine(std::string_view line);

  const std::string pattern_;
  const int64_t maxEntries_;
  const int64_t maxBytes_;
  int64_t bytes_ = 0;
  int64_t entries_ = 0;
  std::string partial_;  // a line not ended yet
  std::vector<std::string> names_;
};

}  // namespace tarnwick::remote
