// PageReader answers one question: which are the next N lines of this
// file, going in this direction from this byte offset. It is built for one
// request with the file, the query and the file's level rule, asked once
// with GetLines and thrown away. It reads
// only the blocks (VirtualFile::BlockSize) that hold the returned lines and
// the terminators around them, whatever the size of the file; searches
// (which may scan the whole file) stop when their cancellation token is
// raised.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/buffered_reader.h"
#include "engine/log_level.h"
#include "engine/log_line.h"
#include "engine/text_search.h"
#include "engine/virtual_file.h"

namespace tarnwick::engine {

// The line-reading action; values and names are part of the HTTP API.
enum class Action : uint8_t {
  kForward = 0,         // "forward": read forwards from the offset
  kBackward = 1,        // "backward": read backwards from the offset
  kSearchForward = 2,   // "searchForward": page at the next match after the offset
  kSearchBackward = 3,  // "searchBackward": page at the previous match before it
  kEnd = 4,             // "end": the last page; the offset is ignored
  kSeek = 5,            // "seek": offset in thousandths of the file, 1000 is the end
};

// The offset of a seek that means the end of the file: offsets of a seek
// are thousandths of the file, 0 to kSeekEnd.
inline constexpr int64_t kSeekEnd = 1000;

// The action whose name equals text ignoring case; anything else gives
// kForward.
Action ParseAction(std::string_view text);

// The largest page a client may ask for: bounds the work and memory of one
// request whatever number it sends.
inline constexpr int32_t kMaxLineCount = 10000;

// The longest search text, plain or expression, in bytes: a person types a
// few words or a pattern of a line or two, and the expression's set-up
// grows with its length.
inline constexpr size_t kMaxSearchBytes = 4096;

// The most bytes a page read scans for one line's end. A longer line is cut
// there and its rest reads as the next line, each piece with exact offsets,
// so a file without line ends costs a page this much per line instead of a
// scan to its end. Log lines are far shorter; only their first
// kMaxLineBytes are shown anyway.
inline constexpr int64_t kMaxLineScanBytes = 4 << 20;
// The most line text (Values) one page holds: the page ends with the line
// that reaches it, whatever line count was asked for. A screen shows tens
// of lines; this still holds 10,000 lines of 400 bytes, and bounds the JSON
// answer (at most six bytes per byte of text) to a few tens of megabytes.
inline constexpr size_t kMaxPageTextBytes = 4 << 20;

// The bounds of one page read; tests make them small.
struct PageLimits {
  int64_t lineScan = kMaxLineScanBytes;
  size_t pageText = kMaxPageTextBytes;
};

// What one page read asks: the action, where it starts, how many lines, and
// for a search what to look for. The form decoder of getLines fills it and
// the engine reads it as it is.
struct PageQuery {
  Action action = Action::kForward;
  int64_t from = 0;
  // Clamped to kMaxLineCount; zero and below mean "stop at the first line".
  int32_t lineCount = 0;
  // A forward page that reaches the end is topped up with the lines before
  // it, so that it still holds lineCount lines.
  bool forceLineCount = true;
  std::string search{};
  bool regex = false;
  bool matchCase = false;
  PageLimits limits{};
  // A search gives up when this time has passed (default: never).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

class PageReader {
 public:
  // The file is borrowed and must outlive the reader. Every line of a page
  // gets its level under levelRule. The line count is clamped to
  // kMaxLineCount.
  explicit PageReader(VirtualFile& file, PageQuery query = {},
                      LevelRule levelRule = LevelRule::kGeneric);
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Opens the file, runs the action and closes the file on every way out.
  // Any failure of the file (open, size, read, also of the lines that fill
  // up a short page) is returned; a page of no lines is not a failure
  // (backward from 0, nothing found, empty file). A search that stops
  // early or fails gives a page of no lines too; LastSearch tells why.
  // The page ends early at limits.pageText bytes of text. cancel is
  // watched by the searches and the line walks: a raised token gives an
  // error of kind kCancelled.
  Result<LogLines> GetLines(std::stop_token cancel = {});
  // How the search of the last GetLines ended; nullopt when its action was
  // not a search.
  const std::optional<SearchOutcome>& LastSearch() const { return lastSearch_; }

  // Whether the file looks like text: the first 10 lines must be valid
  // UTF-8 made of graphic and white-space characters. The first line that
  // is not decides at once, ended or not; a line is judged at its end, or
  // after limits.lineScan bytes. Failures of the file are returned as
  // errors.
  Result<bool> IsTextFile();

  // For tests only: the offset from which a forward page shows the next
  // match of the query's search (the line's first byte, or the terminator
  // before it when searching backwards), or -1.
  int64_t TEST_FindText(std::stop_token cancel, int64_t from, bool backward);

 private:
  Result<std::vector<LogLine>> readAction(std::stop_token cancel);
  Result<std::vector<LogLine>> endAction();
  // The walk of lines; spends the page's text budget as it adds lines.
  Result<std::vector<LogLine>> readLines(int32_t n, int64_t from, bool backward);
  int64_t findNextLineStart(int64_t p);
  Result<int64_t> skipCrLf(int64_t p, bool forward);
  int64_t skipCurrentCrLf(char ch, int64_t p, bool forward);
  int64_t skipFromCrLf(int64_t p, bool forward);
  Result<char> readByteFrom(int64_t offset, bool backward);
  // The search of the query from from, and why it found nothing.
  SearchOutcome searchText(std::stop_token cancel, int64_t from, bool backward);
  void makeReaders();
  // The file's size: the first time in a GetLines, the one its open
  // learned; after that, asked again.
  Result<int64_t> fileSize();
  // Counts a line against the page's text budget; true when it is spent.
  bool spend(const LogLine& line);
  // Whether the page read should stop; looked at every few blocks.
  bool cancelled(size_t& blocks) const;

  VirtualFile& virtualFile_;
  const PageQuery query_;
  const LevelRule levelRule_;
  std::optional<BufferedReader> forwardReader_;
  std::optional<BufferedReader> backwardReader_;
  size_t pageTextLeft_ = kMaxPageTextBytes;  // reset by GetLines
  std::stop_token cancel_;                   // GetLines's token, for the line walks
  std::optional<SearchOutcome> lastSearch_;  // reset by GetLines
  std::optional<int64_t> openedSize_;        // until GetLines first needs it
};

}  // namespace tarnwick::engine
