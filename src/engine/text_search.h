// The search behind the searchForward and searchBackward actions. A line
// matches when the regular expression (if asked for) matches it, or when it
// contains the search text (upper-cased on both sides when case is
// ignored). Lines differ by direction: forward, only LF ends a line and the
// text tested includes it; backward, CR and LF each end a line and the text
// tested has no terminator.
//
// The scan reads large blocks into one buffer and looks for the search text
// in whole blocks with SubstringFinder (ASCII text with case ignored is
// compared in either ASCII case; a block is upper-cased only when the
// Unicode rules could give a different answer); blocks overlap by the
// longest match instead of carrying bytes. A regular expression is tested
// only on lines where the literals it requires occur, or on every line when
// it requires none; the plain text is looked for in the same pass. A regular expression sees at
// most the first kMaxLineBytes of a line; the plain text is found in lines of any length.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/substring_finder.h"
#include "engine/virtual_file.h"

namespace re2 {
class RE2;
}

namespace tarnwick::engine {

// Read sizes of the scans. Tests make them small to reach block edges with
// small files.
struct SearchBlocks {
  size_t scan = 256 << 10;    // plain scan: large reads that stay in the processor's L2 cache
  size_t window = 256 << 10;  // expression scan: likewise (longer lines are read on their own)
};

// How a search ended. A search that stops early (cancelled, out of time, a
// read failed) is not a search that found nothing: the user is told.
struct SearchOutcome {
  enum Kind { kFound, kNotFound, kCancelled, kDeadlinePassed, kReadError };
  Kind kind = kNotFound;
  // kFound: forwards, the first byte of the first matching line at or
  // after from; backwards, the terminator before the nearest matching line
  // at or before from (0 when that is the first line).
  int64_t offset = 0;
  std::optional<Error> error;  // kReadError: the failed read
};

// Why search is not a regular expression a search can use (RE2's own
// words, such as "missing ]: ["), or nothing when it is one.
std::optional<std::string> ExpressionError(const std::string& search);

// One search at a time: its finders learn, as they scan, how often their
// rarest bytes agree in vain.
class TextSearch {
 public:
  using Blocks = SearchBlocks;
  using Deadline = std::chrono::steady_clock::time_point;

  // An invalid expression (with regex set) makes every search find nothing.
  // cancel is looked at while the expression's literals are worked out; a
  // raised token leaves the expression without its prefilter.
  TextSearch(std::string search, bool regex, bool matchCase, SearchBlocks blocks = SearchBlocks(),
             std::stop_token cancel = {});
  ~TextSearch();
  TextSearch(const TextSearch&) = delete;
  TextSearch& operator=(const TextSearch&) = delete;

  // The nearest matching line from from, forwards (the first line tested
  // starts at from; the file is read with ReadAt until a read gives no
  // bytes) or backwards (walking back from min(from, size - 1)). A search
  // that stops early says why: cancel raised, the deadline passed (both
  // looked at every few blocks or lines), or a read failed. A match found
  // before a stop is still found.
  SearchOutcome Find(VirtualFile& file, int64_t from, bool backward, std::stop_token cancel,
                     Deadline deadline = Deadline::max()) const;

  // Whether the expression will be tested only on lines holding one of its
  // required literals (for tests and the benchmark).
  bool HasPrefilter() const { return !atoms_.empty(); }

 private:
  // One search in progress: what stops it, and why it stopped early.
  struct Scan {
    std::stop_token cancel;
    Deadline deadline = Deadline::max();
    bool cancelled = false;
    bool deadlinePassed = false;
    std::optional<Error> readError;  // the first failed read

    // Whether the scan must stop now; notes why.
    bool Stopped();
    // Notes a failed read (the first one counts); returns -1, "nothing".
    int64_t Failed(Error error);
  };

  // Inside a scan, an offset below 0 means no matching line (yet).
  int64_t forwardScan(VirtualFile& file, int64_t from, Scan& scan) const;
  int64_t backwardScan(VirtualFile& file, int64_t from, Scan& scan) const;
  int64_t plainForward(VirtualFile& file, int64_t from, Scan& scan) const;
  int64_t plainBackward(VirtualFile& file, int64_t end, Scan& scan) const;
  int64_t fastForward(VirtualFile& file, int64_t from, Scan& scan) const;
  int64_t fastBackward(VirtualFile& file, int64_t end, Scan& scan) const;
  size_t exactBlockHit(std::string_view chunk, bool last, std::string& upper) const;
  bool needsExactBlock(std::string_view chunk) const;
  bool holdsAllAtoms(std::string_view line) const;
  // With plain, also looks for the plain text in the same pass and answers
  // the first line that matches either way.
  int64_t regexForward(VirtualFile& file, int64_t from, int64_t limit, Scan& scan,
                       const SubstringFinder* plain = nullptr) const;
  int64_t regexBackward(VirtualFile& file, int64_t end, int64_t floor, Scan& scan,
                        const SubstringFinder* plain = nullptr) const;
  bool regexMatches(std::string_view line) const;
  Error shrank(const VirtualFile& file) const;

  Blocks blocks_;
  std::string search_;
  std::string needle_;  // the plain text looked for, upper-cased when case is ignored
  bool upper_ = false;
  bool valid_ = true;
  std::unique_ptr<re2::RE2> re_;
  std::vector<std::string> atoms_;  // lower-case ASCII literals one of which a matching line holds
  // The same literals, found in either ASCII case. With allAtoms_, a
  // matching line holds every one of them (the first is looked for, the
  // others checked on its line).
  std::vector<SubstringFinder> atomFinders_;
  bool allAtoms_ = false;
  // The block scan for the plain text: set when the text is matched case by
  // case, or is ASCII with case ignored. Upper-cased, ASCII text is only
  // made of ASCII letters, except that U+0131 and U+017F upper-case to "I"
  // and "S": with such a letter in the text, a block holding either
  // character is upper-cased whole instead (dotless_, longS_).
  std::unique_ptr<SubstringFinder> finder_;
  bool dotless_ = false;
  bool longS_ = false;
};

}  // namespace tarnwick::engine
