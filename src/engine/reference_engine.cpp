/*
 * Answers page and search requests the plain way, looking at one byte after another, to give
 * results another engine can be compared with. For a page, GetLines opens the file, the action is
 * turned into a start offset, and lines are collected from there in either direction; a search
 * action first finds its offset and then reads forward from it. FindText returns that offset alone
 * and expects an open file. The text budget runs down over all reads of a page, so a Reference
 * object serves a single request.
 */
#include "engine/reference_engine.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/buffered_reader.h"
#include "engine/upper_case.h"

namespace tarnwick::engine::reference {
namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';

// Keeps references to the file and the request, so both must outlive it. Each direction has its
// own reader.
class Reference {
 public:
  Reference(VirtualFile& file, const PageQuery& request)
      : file_(file), request_(request), forward_(file, true), backward_(file, false) {
    // Only the upper end is limited; zero and negative counts pass through, and readLines still
    // returns one line for them.
    lineCount_ = std::min(request.lineCount, kMaxLineCount);
  }

  // Reading nothing is an error here, so a caller never gets an unset byte.
  Result<char> readByteFrom(int64_t offset, bool backward) {
    char byte;
    Result<size_t> n = (backward ? backward_ : forward_).ReadAt(std::span<char>(&byte, 1), offset);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(Error("Could not read byte from file"));
    return byte;
  }

  // Steps over one terminator at p, if there is one, taking CR LF as a unit: with CR at 5 and LF
  // at 6, forward from 5 gives 7 and backward from 6 gives 4. LF CR is not a unit. A failed look
  // at the neighbouring byte fails the whole call.
  Result<int64_t> skipCrLf(int64_t p, bool forward) {
    Result<char> ch = readByteFrom(p, !forward);
    if (!ch) return Fail(ch.error());
    if (forward) {
      if (*ch == kLf) return p + 1;
      if (*ch == kCr) {
        Result<char> next = readByteFrom(p + 1, false);
        if (!next) return Fail(next.error());
        return *next == kLf ? p + 2 : p + 1;
      }
      return p;
    }
    if (*ch == kCr) return p - 1;
    if (*ch == kLf) {
      Result<char> prev = readByteFrom(p - 1, true);
      if (!prev) return Fail(prev.error());
      return *prev == kCr ? p - 2 : p - 1;
    }
    return p;
  }

  // For a byte already known to be CR or LF. Unlike in skipCrLf, a failed look at the neighbour
  // just means there is no pair, so a CR as the last byte of the file still ends its line.
  int64_t skipCurrentCrLf(char ch, int64_t p, bool forward) {
    if (forward) {
      if (ch == kCr) {
        Result<char> next = readByteFrom(p + 1, false);
        if (next && *next == kLf) return p + 2;
      }
      return p + 1;
    }
    if (ch == kLf) {
      Result<char> prev = readByteFrom(p - 1, true);
      if (prev && *prev == kCr) return p - 2;
    }
    return p - 1;
  }

  // Counts a line's shown text (at most kMaxLineBytes) against the page's
  // budget; true when it is spent.
  bool spend(const LogLine& line) {
    // The subtraction stops at zero, so the test for equality is enough: with 10 left, a line of
    // 25 bytes leaves 0. Empty lines cost nothing.
    textLeft_ -= std::min<int64_t>(
        textLeft_, static_cast<int64_t>(std::min(line.Value.size(), kMaxLineBytes)));
    return textLeft_ == 0;
  }

  // A line holds at most limits.lineScan bytes: a non-terminator byte
  // past that starts the next line.
  Result<std::vector<LogLine>> readLines(int32_t n, int64_t from, bool backward) {
    Result<int64_t> size = file_.FileSize();
    if (!size) return Fail(size.error());
    int64_t s = *size;
    std::vector<LogLine> lines;
    if (backward ? from < 1 : from >= s) return lines;
    // Matters when a page is filled up by a second call: if the first one spent the budget,
    // nothing is added.
    if (textLeft_ == 0) return lines;
    const size_t lineScan = static_cast<size_t>(std::max<int64_t>(request_.limits.lineScan, 1));
    int64_t p = std::clamp<int64_t>(from, 0, s);
    // A terminator at the start position is skipped and not taken for an empty line. That is why
    // readAction can go on from End + 1 or Start - 1 of the lines it has, where the neighbouring
    // terminator sits.
    Result<int64_t> d0 = skipCrLf(p, !backward);
    if (!d0) return Fail(d0.error());
    // d is the byte being looked at; e is the edge where the current line began, its first byte
    // going forward and its last going backward.
    int64_t d = *d0, e = d;
    std::string buffer;
    int32_t completed = 0;
    bool full = false;
    // Both offsets are inclusive, so an empty line has an end one below its start. The limits are
    // checked after the line is added, which is why a page can't stop before its first line.
    auto emit = [&](int64_t start, int64_t end) {
      if (backward) std::reverse(buffer.begin(), buffer.end());
      lines.push_back(LogLine{buffer, start, end});
      buffer.clear();
      const bool spent = spend(lines.back());
      full = ++completed >= n || spent;
    };
    while (!full && d >= 0 && d < s) {
      Result<char> ch = readByteFrom(d, backward);
      if (!ch) return Fail(ch.error());
      // Tested before the length limit, so a line of exactly lineScan bytes gets no empty
      // remainder. In "ab\r\ncd" read from 0, the CR at 2 emits 0 to 1 and d moves to 4.
      if (*ch == kCr || *ch == kLf) {
        if (backward) {
          emit(d + 1, e);
        } else {
          emit(e, d - 1);
        }
        d = skipCurrentCrLf(*ch, d, !backward);
        e = d;
      } else if (buffer.size() == lineScan) {
        if (backward) {
          emit(d + 1, e);
        } else {
          emit(e, d - 1);
        }
        // d stays where it is, so the byte that did not fit starts the next line. With lineScan 4,
        // "abcdef" gives "abcd" and "ef" going forward, but "ab" and "cdef" going backward.
        e = d;
      } else {
        buffer.push_back(*ch);
        d += backward ? -1 : 1;
      }
    }
    // Text that reaches the edge of the file without a terminator is still a line; an empty
    // remainder is not, so a final LF adds no extra line.
    if (!full && !buffer.empty()) {
      if (backward) {
        emit(0, e);
      } else {
        emit(e, s - 1);
      }
    }
    if (backward) std::reverse(lines.begin(), lines.end());
    return lines;
  }

  // Stops one byte short of the end, so the look at i + 1 stays inside the file. Without a
  // terminator within lineScan bytes it returns the place it reached, and after a failed read p
  // itself.
  int64_t findNextLineStart(int64_t p) {
    Result<int64_t> size = file_.FileSize();
    if (!size) return p;
    int64_t i = p;
    for (; i < *size - 1 && i - p < std::max<int64_t>(request_.limits.lineScan, 1); ++i) {
      Result<char> ch = readByteFrom(i, false);
      if (!ch) return p;
      if (*ch == kLf) return i + 1;
      if (*ch == kCr) {
        Result<char> next = readByteFrom(i + 1, false);
        if (!next) return p;
        return *next == kLf ? i + 2 : i + 1;
      }
    }
    return i;
  }

  bool lineTest(const std::string& line) {
    // The pattern sees at most kMaxLineBytes, the plain comparison below the whole line. That
    // comparison also runs when a pattern misses. matchCase affects only the plain comparison; a
    // pattern needs its own (?i).
    if (re_ && RE2::PartialMatch(line.substr(0, kMaxLineBytes), *re_)) return true;
    if (!request_.matchCase)
      return UpperCase(line).find(UpperCase(request_.search)) != std::string::npos;
    return line.find(request_.search) != std::string::npos;
  }

  // Has to run before lineTest, which sees no pattern until re_ is set. False means an empty
  // search or a pattern RE2 rejects, and both finders turn it into -1.
  bool prepare() {
    if (request_.search.empty()) return false;
    if (request_.regex) {
      RE2::Options options;
      options.set_log_errors(false);
      re_ = std::make_unique<RE2>(request_.search, options);
      if (!re_->ok()) return false;
    }
    return true;
  }

  // Returns the offset of the terminator before the matching line, or 0 for the first line;
  // readLines then skips that terminator. CR and LF each end a line here: in "ab\r\ncd" from 5,
  // "cd" is found at 3, and "^$" at 2, on the empty text between CR and LF.
  int64_t findBackward(int64_t from) {
    if (request_.search.empty()) return -1;
    Result<int64_t> size = file_.FileSize();
    int64_t s = size ? *size : 0;
    if (from <= 0) return -1;
    if (!prepare()) return -1;
    std::string collected;  // reversed
    for (int64_t i = std::min(from, s - 1); i >= 0; --i) {
      Result<char> ch = readByteFrom(i, true);
      if (!ch) return -1;
      if (*ch == kCr || *ch == kLf) {
        std::string line(collected.rbegin(), collected.rend());
        if (lineTest(line)) return i;
        collected.clear();
      } else {
        collected.push_back(*ch);
      }
    }
    if (!collected.empty()) {
      std::string line(collected.rbegin(), collected.rend());
      if (lineTest(line)) return 0;
    }
    return -1;
  }

  // Sequential reading through one 4096-byte buffer from the file's own
  // position, line by line up to and including each LF.
  int64_t findForward(int64_t from) {
    if (!prepare()) return -1;
    // The start is not moved to a line start, so the first line tested is the rest of the line at
    // from. In "ab\ncd\n" from 1, "b\n" is tested first, then "cd\n" at offset 3.
    from = std::max<int64_t>(from, 0);
    (void)file_.Seek(from, Whence::kStart);
    std::vector<char> buffer(4096);
    size_t have = 0, at = 0;
    bool eof = false;
    int64_t a = from;
    std::string line;
    for (;;) {
      if (at == have) {
        if (eof) break;
        Result<size_t> n = file_.Read(buffer);
        if (!n) return -1;
        if (*n == 0) {
          eof = true;
          continue;
        }
        have = *n;
        at = 0;
      }
      char c = buffer[at++];
      // Added before the LF test, so a search can match the terminator and line.size() moves a
      // exactly to the next line. A CR doesn't end a line here.
      line.push_back(c);
      if (c == kLf) {
        if (lineTest(line)) return a;
        a += static_cast<int64_t>(line.size());
        line.clear();
      }
    }
    if (!line.empty() && lineTest(line)) return a;
    return -1;
  }

  Result<std::vector<LogLine>> endAction() {
    Result<int64_t> size = file_.FileSize();
    if (!size) return Fail(size.error());
    // Starting on the last byte lets readLines skip a final terminator.
    return readLines(lineCount_, *size - 1, true);
  }

  Result<std::vector<LogLine>> readAction() {
    const int32_t count = lineCount_;
    const int64_t from = request_.from;
    switch (request_.action) {
      case Action::kForward: {
        auto lines = readLines(count, from, false);
        if (!lines) return lines;
        // A start at or past the end of the file shows the last lines instead of an empty page.
        if (lines->empty()) return endAction();
        // With 10 lines wanted and 3 found, 7 more are read backward from just before the first
        // and put in front. If that read fails, the short page stands.
        if (request_.forceLineCount && static_cast<int64_t>(lines->size()) < count) {
          auto before = readLines(count - static_cast<int32_t>(lines->size()),
                                  lines->front().Start - 1, true);
          if (before) {
            before->insert(before->end(), lines->begin(), lines->end());
            return before;
          }
        }
        return lines;
      }
      case Action::kBackward: {
        auto lines = readLines(count, from, true);
        if (!lines || lines->empty()) return lines;
        // Going backward, a short page is filled from the lines after it without forceLineCount
        // being asked for.
        if (static_cast<int64_t>(lines->size()) < count) {
          auto after =
              readLines(count - static_cast<int32_t>(lines->size()), lines->back().End + 1, false);
          if (after) lines->insert(lines->end(), after->begin(), after->end());
        }
        return lines;
      }
      case Action::kSearchForward:
      case Action::kSearchBackward: {
        int64_t p =
            request_.action == Action::kSearchBackward ? findBackward(from) : findForward(from);
        // No match gives an empty page, not an error.
        if (p < 0) return std::vector<LogLine>{};
        return readLines(count, p, false);
      }
      case Action::kEnd:
        return endAction();
      case Action::kSeek: {
        if (from <= 0) return readLines(count, 0, false);
        if (from >= 1000) return endAction();
        Result<int64_t> size = file_.FileSize();
        if (!size) return Fail(size.error());
        // The division comes first and rounds down: for 5500 bytes and from 500 it is 5 * 500 =
        // 2500. Below 1000 bytes the product is 0.
        return readLines(count, findNextLineStart((*size / 1000) * from), false);
      }
    }
    return std::vector<LogLine>{};
  }

 private:
  VirtualFile& file_;
  const PageQuery& request_;
  BufferedReader forward_;
  BufferedReader backward_;
  int32_t lineCount_;
  // Must be declared after request_, which it reads during construction. The minimum of 1 keeps a
  // zero limit from making every page empty.
  int64_t textLeft_ = static_cast<int64_t>(std::max<size_t>(request_.limits.pageText, 1));
  std::unique_ptr<RE2> re_;
};

}  // namespace

Result<LogLines> GetLines(VirtualFile& file, const PageQuery& request) {
  if (Result<void> opened = file.OpenFile(); !opened) return Fail(opened.error());
  Reference reference(file, request);
  Result<std::vector<LogLine>> lines = reference.readAction();
  // Read while the file is still open; errors are looked at only after Close, so a failed read
  // closes the file too.
  Result<int64_t> size = file.FileSize();
  (void)file.Close();
  if (!lines) return Fail(lines.error());
  if (!size) return Fail(size.error());
  return LogLines{std::move(*lines), *size};
}

// Neither opens nor closes the file. A failed read and a missing match both come back as -1.
int64_t FindText(VirtualFile& file, const PageQuery& request, bool backward) {
  Reference reference(file, request);
  return backward ? reference.findBackward(request.from) : reference.findForward(request.from);
}

}  // namespace tarnwick::engine::reference
