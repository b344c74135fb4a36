#include "engine/page_reader.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "base/format.h"
#include "engine/line_scan.h"

namespace tarnwick::engine {
namespace {

// Collects the bytes of one line walked backwards, a block at a time, and
// keeps only what the first kMaxLineBytes of the line can need.
class BackwardLine {
 public:
  // Adds bytes that lie just before everything added so far.
  void Prepend(std::string_view bytes) {
    if (bytes.empty()) return;
    pieces_.emplace_back(bytes);
    total_ += bytes.size();
    while (total_ - pieces_.front().size() >= kMaxLineBytes) {
      total_ -= pieces_.front().size();
      pieces_.pop_front();
    }
  }
  bool Empty() const { return total_ == 0; }
  // The line in file order, cut at kMaxLineBytes; empties the collector.
  std::string Take() {
    std::string out;
    out.reserve(std::min(total_, kMaxLineBytes));
    for (auto it = pieces_.rbegin(); it != pieces_.rend() && out.size() < kMaxLineBytes; ++it) {
      out.append(*it, 0, std::min(it->size(), kMaxLineBytes - out.size()));
    }
    pieces_.clear();
    total_ = 0;
    return out;
  }

 private:
  std::deque<std::string> pieces_;  // nearest the line's end first
  size_t total_ = 0;
};

void AppendCapped(std::string& line, std::string_view bytes) {
  if (line.size() < kMaxLineBytes) line.append(bytes.substr(0, kMaxLineBytes - line.size()));
}

}  // namespace

Action ParseAction(std::string_view text) {
  static constexpr std::pair<std::string_view, Action> kNames[] = {
      {"forward", Action::kForward},
      {"backward", Action::kBackward},
      {"searchforward", Action::kSearchForward},
      {"searchbackward", Action::kSearchBackward},
      {"end", Action::kEnd},
      {"seek", Action::kSeek},
  };
  for (const auto& [name, action] : kNames) {
    if (name.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (same) return action;
  }
  return Action::kForward;
}

PageReader::PageReader(VirtualFile& file, PageQuery query, LevelRule levelRule)
    : virtualFile_(file),
      query_([&] {
        query.lineCount = std::min(query.lineCount, kMaxLineCount);
        return std::move(query);
      }()),
      levelRule_(levelRule) {}

void PageReader::makeReaders() {
  forwardReader_.emplace(virtualFile_, true, virtualFile_.BlockSize());
  backwardReader_.emplace(virtualFile_, false, virtualFile_.BlockSize());
}

Result<int64_t> PageReader::fileSize() {
  if (openedSize_) {
    const int64_t size = *openedSize_;
    openedSize_.reset();
    return size;
  }
  return virtualFile_.FileSize();
}

Result<char> PageReader::readByteFrom(int64_t offset, bool backward) {
  BufferedReader& reader = backward ? *backwardReader_ : *forwardReader_;
  char byte;
  Result<size_t> n = reader.ReadAt(std::span<char>(&byte, 1), offset);
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(Error("Could not read byte from file", ErrorKind::kEndOfFile));
  return byte;
}

Result<int64_t> PageReader::skipCrLf(int64_t p, bool forward) {
  Result<char> ch = readByteFrom(p, !forward);
  if (!ch) return Fail(ch.error());
  if (forward) {
    if (*ch == scan::kLf) return p + 1;
    if (*ch == scan::kCr) {
      Result<char> next = readByteFrom(p + 1, false);
      if (!next) return Fail(next.error());
      return *next == scan::kLf ? p + 2 : p + 1;
    }
    return p;
  }
  if (*ch == scan::kCr) return p - 1;
  if (*ch == scan::kLf) {
    Result<char> prev = readByteFrom(p - 1, true);
    if (!prev) return Fail(prev.error());
    return *prev == scan::kCr ? p - 2 : p - 1;
  }
  return p;
}

int64_t PageReader::skipCurrentCrLf(char ch, int64_t p, bool forward) {
  if (forward) {
    if (ch == scan::kCr) {
      Result<char> next = readByteFrom(p + 1, false);
      if (next && *next == scan::kLf) return p + 2;
    }
    return p + 1;
  }
  if (ch == scan::kLf) {
    Result<char> prev = readByteFrom(p - 1, true);
    if (prev && *prev == scan::kCr) return p - 2;
  }
  return p - 1;
}

int64_t PageReader::skipFromCrLf(int64_t p, bool forward) {
  if (forward) {
    Result<char> next = readByteFrom(p + 1, false);
    return next && *next == scan::kLf ? p + 2 : p + 1;
  }
  Result<char> prev = readByteFrom(p - 1, true);
  return prev && *prev == scan::kCr ? p - 2 : p - 1;
}

// Lines reserved at once for a page.
constexpr int32_t kReservedLines = 256;
// Blocks a line walk reads between two looks at the cancellation token.
constexpr size_t kBlocksPerPoll = 256;

Error PageCancelled() { return Error("Reading the page was cancelled", ErrorKind::kCancelled); }

bool PageReader::spend(const LogLine& line) {
  pageTextLeft_ -= std::min(pageTextLeft_, line.Value.size());
  return pageTextLeft_ == 0;
}

bool PageReader::cancelled(size_t& blocks) const {
  return ++blocks % kBlocksPerPoll == 0 && cancel_.stop_requested();
}

// The walk of the line reader, a block at a time: each block of the cache is
// scanned for the next terminator with a word-wide loop, and only the bytes
// up to the n-th completed line are looked at. Blocks are loaded exactly
// where a byte-by-byte walk would miss, so the cache reads the same blocks.
//
// A line holds at most query_.limits.lineScan bytes: the scan looks one byte
// further, and when that byte is not a terminator either, the line ends
// before it and the next line starts there (no terminator is skipped).
// The walk stops after n lines or when the page's text budget is spent.
Result<std::vector<LogLine>> PageReader::readLines(int32_t n, int64_t from, bool backward) {
  Result<int64_t> size = fileSize();
  if (!size) return Fail(size.error());
  const int64_t s = *size;
  std::vector<LogLine> lines;
  if (backward ? from < 1 : from >= s) return lines;
  if (pageTextLeft_ == 0) return lines;
  const int64_t lineScan = std::max<int64_t>(query_.limits.lineScan, 1);
  size_t blocks = 0;
  // A page's worth up front (a dashboard page is tens of lines); longer
  // requests grow as they go.
  lines.reserve(static_cast<size_t>(std::clamp(n, 0, kReservedLines)));

  int64_t p = std::clamp<int64_t>(from, 0, s);
  Result<int64_t> start = skipCrLf(p, !backward);
  if (!start) return Fail(start.error());
  int64_t d = *start;
  int64_t e = d;
  int32_t completed = 0;

  if (!backward) {
    std::string line;
    bool any = false;  // bytes seen since the last terminator
    while (d >= 0 && d < s) {
      if (cancelled(blocks)) return Fail(PageCancelled());
      Result<std::string_view> window = forwardReader_->Window(d);
      if (!window) return Fail(window.error());
      std::string_view bytes =
          window->substr(0, static_cast<size_t>(std::min<int64_t>(window->size(), s - d)));
      const int64_t room = lineScan - (d - e);  // bytes the line may still take
      if (static_cast<int64_t>(bytes.size()) > room + 1)
        bytes = bytes.substr(0, static_cast<size_t>(room + 1));
      size_t pos = scan::FindTerminator(bytes.data(), bytes.size());
      if (pos == bytes.size() && static_cast<int64_t>(pos) == room + 1) {
        // Too long: cut before the byte past the limit.
        AppendCapped(line, bytes.substr(0, static_cast<size_t>(room)));
        d += room;
        lines.push_back(LogLine{std::move(line), e, d - 1});
        line.clear();
        any = false;
        e = d;
        const bool spent = spend(lines.back());
        if (++completed >= n || spent) return lines;
        continue;
      }
      AppendCapped(line, bytes.substr(0, pos));
      any = any || pos > 0;
      d += static_cast<int64_t>(pos);
      if (pos == bytes.size()) continue;
      char ch = bytes[pos];
      lines.push_back(LogLine{std::move(line), e, d - 1});
      line.clear();
      any = false;
      d = skipCurrentCrLf(ch, d, true);
      e = d;
      const bool spent = spend(lines.back());
      if (++completed >= n || spent) return lines;
    }
    if (any) {
      lines.push_back(LogLine{std::move(line), e, s - 1});
      spend(lines.back());
    }
    return lines;
  }

  BackwardLine line;
  bool full = false;
  while (!full && d >= 0 && d < s) {
    if (cancelled(blocks)) return Fail(PageCancelled());
    Result<std::string_view> window = backwardReader_->Window(d);
    if (!window) return Fail(window.error());
    std::string_view bytes = *window;         // ends at d
    const int64_t room = lineScan - (e - d);  // bytes the line may still take
    if (static_cast<int64_t>(bytes.size()) > room + 1)
      bytes = bytes.substr(bytes.size() - static_cast<size_t>(room + 1));
    size_t pos = scan::FindLastTerminator(bytes.data(), bytes.size());
    if (pos == bytes.size() && static_cast<int64_t>(pos) == room + 1) {
      // Too long: the line starts after the byte before the limit.
      line.Prepend(bytes.substr(1));
      d -= room;
      lines.push_back(LogLine{line.Take(), d + 1, e});
      e = d;
      const bool spent = spend(lines.back());
      full = ++completed >= n || spent;
      continue;
    }
    if (pos == bytes.size()) {
      line.Prepend(bytes);
      d -= static_cast<int64_t>(bytes.size());
      continue;
    }
    line.Prepend(bytes.substr(pos + 1));
    d -= static_cast<int64_t>(bytes.size() - 1 - pos);
    char ch = bytes[pos];
    lines.push_back(LogLine{line.Take(), d + 1, e});
    d = skipCurrentCrLf(ch, d, false);
    e = d;
    const bool spent = spend(lines.back());
    full = ++completed >= n || spent;
  }
  if (!full && !line.Empty()) {
    lines.push_back(LogLine{line.Take(), 0, e});
    spend(lines.back());
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

int64_t PageReader::findNextLineStart(int64_t p) {
  Result<int64_t> size = fileSize();
  if (!size) return p;
  // Within one line's scan: a position in a line longer than that starts
  // the page where the scan gave up.
  const int64_t last = std::min(*size - 1, p + std::max<int64_t>(query_.limits.lineScan, 1));
  int64_t i = p;
  while (i < last) {
    Result<std::string_view> window = forwardReader_->Window(i);
    if (!window) return p;
    std::string_view bytes =
        window->substr(0, static_cast<size_t>(std::min<int64_t>(window->size(), last - i)));
    size_t pos = scan::FindTerminator(bytes.data(), bytes.size());
    i += static_cast<int64_t>(pos);
    if (pos == bytes.size()) continue;
    if (bytes[pos] == scan::kLf) return i + 1;
    Result<char> next = readByteFrom(i + 1, false);
    if (!next) return p;
    return *next == scan::kLf ? i + 2 : i + 1;
  }
  return i;
}

Result<std::vector<LogLine>> PageReader::endAction() {
  Result<int64_t> size = fileSize();
  if (!size) return Fail(size.error());
  return readLines(query_.lineCount, *size - 1, true);
}

Result<std::vector<LogLine>> PageReader::readAction(std::stop_token cancel) {
  const int32_t count = query_.lineCount;
  switch (query_.action) {
    case Action::kForward: {
      Result<std::vector<LogLine>> lines = readLines(count, query_.from, false);
      if (!lines) return lines;
      if (lines->empty()) return endAction();
      if (query_.forceLineCount && static_cast<int64_t>(lines->size()) < count) {
        Result<std::vector<LogLine>> before =
            readLines(count - static_cast<int32_t>(lines->size()), lines->front().Start - 1, true);
        // Running off the file's start is no failure; a read that fails is.
        if (!before && !before.error().Is(ErrorKind::kEndOfFile)) return before;
        if (before) {
          before->insert(before->end(), std::make_move_iterator(lines->begin()),
                         std::make_move_iterator(lines->end()));
          return before;
        }
      }
      return lines;
    }
    case Action::kBackward: {
      Result<std::vector<LogLine>> lines = readLines(count, query_.from, true);
      if (!lines || lines->empty()) return lines;
      if (static_cast<int64_t>(lines->size()) < count) {
        // The forward read steps over exactly one terminator (CR LF
        // included), so starting just past the last line keeps an empty
        // line that follows it.
        Result<std::vector<LogLine>> after =
            readLines(count - static_cast<int32_t>(lines->size()), lines->back().End + 1, false);
        if (!after && !after.error().Is(ErrorKind::kEndOfFile)) return after;
        if (after)
          lines->insert(lines->end(), std::make_move_iterator(after->begin()),
                        std::make_move_iterator(after->end()));
      }
      return lines;
    }
    case Action::kSearchForward:
    case Action::kSearchBackward: {
      lastSearch_ = searchText(cancel, query_.from, query_.action == Action::kSearchBackward);
      if (lastSearch_->kind != SearchOutcome::kFound) return std::vector<LogLine>{};
      // The search may have read further than the file was long at the
      // open: the page asks again.
      openedSize_.reset();
      return readLines(count, lastSearch_->offset, false);
    }
    case Action::kEnd:
      return endAction();
    case Action::kSeek: {
      // Thousandths outside 0..kSeekEnd are the nearer end, before any
      // arithmetic: the product below stays within the file's size.
      if (query_.from <= 0) return readLines(count, 0, false);
      if (query_.from >= kSeekEnd) return endAction();
      Result<int64_t> size = fileSize();
      if (!size) return Fail(size.error());
      int64_t position = (*size / kSeekEnd) * query_.from;
      return readLines(count, findNextLineStart(position), false);
    }
  }
  return std::vector<LogLine>{};
}

Result<LogLines> PageReader::GetLines(std::stop_token cancel) {
  lastSearch_.reset();
  const bool searching =
      query_.action == Action::kSearchForward || query_.action == Action::kSearchBackward;
  if (searching && query_.search.size() > kMaxSearchBytes) {
    return Fail(Error(
        Format("The search text is longer than %d bytes", static_cast<int64_t>(kMaxSearchBytes)),
        ErrorKind::kInvalidArgument));
  }
  if (Result<void> opened = virtualFile_.OpenFile(); !opened) return Fail(opened.error());
  struct Closer {
    VirtualFile& file;
    std::optional<int64_t>& size;
    ~Closer() {
      (void)file.Close();
      size.reset();
    }
  } closer{virtualFile_, openedSize_};
  makeReaders();
  // The first size the page needs is the one the open learned a moment
  // ago; the size reported is asked after the read.
  Result<int64_t> opened = virtualFile_.OpenedSize();
  if (!opened) return Fail(opened.error());
  openedSize_ = *opened;
  cancel_ = cancel;
  pageTextLeft_ = std::max<size_t>(query_.limits.pageText, 1);
  Result<std::vector<LogLine>> lines = readAction(cancel);
  if (!lines) return Fail(lines.error());
  Result<int64_t> size = virtualFile_.FileSize();
  if (!size) return Fail(size.error());
  for (LogLine& line : *lines) line.Level = Level(line.Value, levelRule_);
  return LogLines{std::move(*lines), *size};
}

SearchOutcome PageReader::searchText(std::stop_token cancel, int64_t from, bool backward) {
  TextSearch search(query_.search, query_.regex, query_.matchCase, SearchBlocks(), cancel);
  return search.Find(virtualFile_, from, backward, cancel, query_.deadline);
}

int64_t PageReader::TEST_FindText(std::stop_token cancel, int64_t from, bool backward) {
  const SearchOutcome found = searchText(cancel, from, backward);
  return found.kind == SearchOutcome::kFound ? found.offset : -1;
}

}  // namespace tarnwick::engine
