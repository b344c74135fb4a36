#include "engine/text_search.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/format.h"
#include "engine/line_scan.h"
#include "engine/log_line.h"
#include "engine/page_reader.h"
#include "engine/substring_finder.h"
#include "engine/upper_case.h"

namespace tarnwick::engine {
namespace {

// Step of the walk back to a line's start.
constexpr size_t kBackStep = 64 << 10;
// Shorter required literals would let too many lines through to be worth it.
constexpr int kMinAtomLength = 3;
// Beyond this many literals the expression is tested on every line: finding
// the required ones takes a pass over the others for each, and a pattern
// that long gains little from a filter.
constexpr size_t kMaxPrefilterAtoms = 64;
// How many lines a scan tests between two looks at the cancellation token.
constexpr int kLinesPerPoll = 1024;

// A read buffer left uninitialised: the scans fill it before looking.
std::unique_ptr<char[]> NewBuffer(size_t n) { return std::make_unique_for_overwrite<char[]>(n); }

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Reads until buffer is full or the file ends.
Result<size_t> ReadFull(VirtualFile& file, char* data, size_t n, int64_t offset) {
  size_t done = 0;
  while (done < n) {
    Result<size_t> got =
        file.ReadAt(std::span<char>(data + done, n - done), offset + static_cast<int64_t>(done));
    if (!got) {
      if (got.error().Is(ErrorKind::kEndOfFile)) break;
      return got;
    }
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

// Where a forward block of n bytes may end without cutting a UTF-8
// character that the next block completes.
size_t ForwardSplit(const char* data, size_t n) {
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    char c = data[n - k];
    if (IsContinuation(c)) continue;
    return static_cast<unsigned char>(c) < 0x80 ? n : n - k;
  }
  return n;
}

// How many leading bytes of a backward block belong to a character that
// starts in the block before it.
size_t BackwardSkip(const char* data, size_t n) {
  for (size_t k = 0; k < 4 && k < n; ++k) {
    if (!IsContinuation(data[k])) return k;
  }
  return std::min<size_t>(4, n);
}

size_t LastOccurrence(std::string_view text, std::string_view needle) {
  size_t last = std::string_view::npos;
  size_t from = 0;
  while (from + needle.size() <= text.size()) {
    const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    if (hit == nullptr) break;
    last = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    from = last + 1;
  }
  return last;
}

size_t FirstOccurrence(std::string_view text, std::string_view needle) {
  const void* hit = memmem(text.data(), text.size(), needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

// The offset of the last CR or LF at or before p, -1 when there is none;
// a failed or short read is an error.
Result<int64_t> TerminatorAtOrBefore(VirtualFile& file, int64_t p) {
  std::unique_ptr<char[]> buffer = NewBuffer(kBackStep);
  int64_t end = p + 1;
  while (end > 0) {
    int64_t start = std::max<int64_t>(0, end - static_cast<int64_t>(kBackStep));
    size_t n = static_cast<size_t>(end - start);
    Result<size_t> got = ReadFull(file, buffer.get(), n, start);
    if (!got || *got != n) return Fail(Errorf("read %s failed", file.Name()));
    size_t pos = scan::FindLastTerminator(buffer.get(), n);
    if (pos != n) return start + static_cast<int64_t>(pos);
    end = start;
  }
  return -1;
}

// Offset just past the first LF at or after p, -1 when the file ends first;
// a failed read is an error.
Result<int64_t> PastNextLf(VirtualFile& file, int64_t p) {
  std::unique_ptr<char[]> buffer = NewBuffer(kBackStep);
  for (;;) {
    Result<size_t> got = ReadFull(file, buffer.get(), kBackStep, p);
    if (!got) return Fail(Errorf("read %s failed", file.Name()));
    if (*got == 0) return -1;
    const void* lf = memchr(buffer.get(), '\n', *got);
    if (lf != nullptr) return p + (static_cast<const char*>(lf) - buffer.get()) + 1;
    p += static_cast<int64_t>(*got);
  }
}

// The required literals found by RE2's prefilter are lower-cased with
// Unicode case folding, so a line that holds one may hold it in a form that
// only folds to it (the Kelvin sign folds to "k"). They are used only when
// every literal of the pattern is ASCII and matched case-sensitively; then a
// matching line holds an atom up to ASCII case.
bool PrefilterSafe(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(pattern[i]);
    if (c >= 0x80) return false;
    if (c == '\\' && i + 1 < pattern.size()) {
      char next = pattern[i + 1];
      if (next == 'x' || next == 'p' || next == 'P' || next == 'C' || (next >= '0' && next <= '9'))
        return false;
      ++i;
      continue;
    }
    if (c == '(' && i + 1 < pattern.size() && pattern[i + 1] == '?') {
      for (size_t k = i + 2; k < pattern.size() && pattern[k] != ')' && pattern[k] != ':'; ++k) {
        if (pattern[k] == 'i') return false;
      }
    }
  }
  return true;
}

RE2::Options RegexOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

}  // namespace

std::optional<std::string> ExpressionError(const std::string& search) {
  RE2 re(search, RegexOptions());
  if (re.ok()) return std::nullopt;
  return re.error();
}

TextSearch::TextSearch(std::string search, bool regex, bool matchCase, Blocks blocks,
                       std::stop_token cancel)
    : blocks_(blocks), search_(std::move(search)), upper_(!matchCase) {
  blocks_.scan = std::max<size_t>(blocks_.scan, 16);
  blocks_.window = std::max<size_t>(blocks_.window, 16);
  needle_ = upper_ ? UpperCase(search_) : search_;
  if (search_.empty()) {
    valid_ = false;
    return;
  }
  const bool asciiNeedle = std::all_of(needle_.begin(), needle_.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!upper_ || asciiNeedle) {
    finder_ = std::make_unique<SubstringFinder>(needle_, upper_);
    dotless_ = upper_ && needle_.find('I') != std::string::npos;
    longS_ = upper_ && needle_.find('S') != std::string::npos;
  }
  if (!regex) return;
  re_ = std::make_unique<RE2>(search_, RegexOptions());
  if (!re_->ok()) {
    valid_ = false;
    return;
  }
  if (PrefilterSafe(search_)) {
    re2::FilteredRE2 filter(kMinAtomLength);
    int id;
    if (filter.Add(search_, RegexOptions(), &id) == RE2::NoError) {
      filter.Compile(&atoms_);
      if (atoms_.size() > kMaxPrefilterAtoms || cancel.stop_requested()) atoms_.clear();
      // A literal without which the expression cannot pass the filter is
      // in every matching line: the longest such literal alone lets far
      // fewer lines through than any of the literals.
      std::string required;
      std::vector<int> others;
      std::vector<int> passing;
      for (size_t i = 0; i < atoms_.size(); ++i) {
        // Given up: the search that follows stops at once too.
        if (cancel.stop_requested()) {
          atoms_.clear();
          break;
        }
        others.clear();
        for (size_t k = 0; k < atoms_.size(); ++k) {
          if (k != i) others.push_back(static_cast<int>(k));
        }
        passing.clear();
        filter.AllPotentials(others, &passing);
        if (passing.empty() && atoms_[i].size() > required.size()) required = atoms_[i];
      }
      if (!required.empty()) {
        // Every required literal is in a matching line: look for the
        // longest, and check the others on its line.
        std::vector<std::string> all{required};
        for (size_t i = 0; i < atoms_.size(); ++i) {
          if (cancel.stop_requested()) {
            all.clear();
            break;
          }
          others.clear();
          for (size_t k = 0; k < atoms_.size(); ++k) {
            if (k != i) others.push_back(static_cast<int>(k));
          }
          passing.clear();
          filter.AllPotentials(others, &passing);
          if (passing.empty() && atoms_[i] != required) all.push_back(atoms_[i]);
        }
        atoms_ = std::move(all);
        allAtoms_ = !atoms_.empty();
      }
      for (const std::string& atom : atoms_) {
        bool ascii = std::all_of(atom.begin(), atom.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii || atom.empty()) {
          atoms_.clear();
          allAtoms_ = false;
          break;
        }
      }
      for (const std::string& atom : atoms_) atomFinders_.emplace_back(atom, true);
    }
  }
}

TextSearch::~TextSearch() = default;

bool TextSearch::regexMatches(std::string_view line) const {
  return RE2::PartialMatch(line.substr(0, kMaxLineBytes), *re_);
}

int64_t TextSearch::forwardScan(VirtualFile& file, int64_t from, Scan& scan) const {
  if (!valid_) return -1;
  from = std::max<int64_t>(from, 0);
  // Forward lines end at their LF: a text with an LF before its last byte
  // lies in no line.
  size_t lf = needle_.find('\n');
  const bool plainPossible = lf == std::string::npos || lf == needle_.size() - 1;
  // One pass over the file instead of two: the plain text is looked for in
  // the expression's windows (blocks that need upper-casing excepted).
  if (re_ && plainPossible && finder_ && !dotless_ && !longS_)
    return regexForward(file, from, -1, scan, finder_.get());
  int64_t plain = -1;
  if (plainPossible)
    plain = finder_ ? fastForward(file, from, scan) : plainForward(file, from, scan);
  if (!re_) return plain;
  int64_t regex = regexForward(file, from, plain, scan);
  if (regex < 0) return plain;
  return plain < 0 ? regex : std::min(plain, regex);
}

int64_t TextSearch::backwardScan(VirtualFile& file, int64_t from, Scan& scan) const {
  if (!valid_) return -1;
  Result<int64_t> size = file.FileSize();
  int64_t s = size ? *size : 0;
  if (from <= 0) return -1;
  int64_t end = std::min(from, s - 1) + 1;  // the walk covers [0, end)
  if (end <= 0) return -1;
  // Backward lines hold no CR or LF.
  bool plainPossible = needle_.find_first_of("\r\n") == std::string::npos;
  if (re_ && plainPossible && finder_ && !dotless_ && !longS_)
    return regexBackward(file, end, -1, scan, finder_.get());
  int64_t plain = -1;
  if (plainPossible)
    plain = finder_ ? fastBackward(file, end, scan) : plainBackward(file, end, scan);
  if (!re_) return plain;
  int64_t regex = regexBackward(file, end, plain, scan);
  return std::max(plain, regex);
}

// Streams the file in blocks and looks for the text in each block as a
// whole: a match never spans an LF except at its end, so the line of the
// first match is the first matching line. The last bytes of one block's
// text are kept to catch a match that spans two blocks.
int64_t TextSearch::plainForward(VirtualFile& file, int64_t from, Scan& scan) const {
  const std::string_view needle = needle_;
  std::unique_ptr<char[]> in = NewBuffer(blocks_.scan);
  std::string out;
  std::string carry;
  std::string join;
  int64_t pos = from;
  int64_t lineStart = from;
  for (;;) {
    if (scan.Stopped()) return -1;
    Result<size_t> got = ReadFull(file, in.get(), blocks_.scan, pos);
    if (!got) return scan.Failed(got.error());
    if (*got == 0) return -1;
    size_t n = *got;
    if (upper_ && n == blocks_.scan) n = ForwardSplit(in.get(), n);
    std::string_view chunk(in.get(), n);
    std::string_view text = chunk;
    if (upper_) {
      out.clear();
      AppendUpper(out, chunk);
      text = out;
    }
    if (!carry.empty()) {
      join.assign(carry);
      join.append(text.substr(0, std::min(text.size(), needle.size() - 1)));
      size_t hit = FirstOccurrence(join, needle);
      if (hit != std::string::npos && hit < carry.size()) return lineStart;
    }
    size_t hit = FirstOccurrence(text, needle);
    if (hit != std::string::npos) {
      size_t k = upper_ ? InputIndexOfUpper(chunk, hit) : hit;
      const void* lf = memrchr(chunk.data(), '\n', k);
      return lf != nullptr ? pos + (static_cast<const char*>(lf) - chunk.data()) + 1 : lineStart;
    }
    if (const void* lf = memrchr(chunk.data(), '\n', n); lf != nullptr) {
      lineStart = pos + (static_cast<const char*>(lf) - chunk.data()) + 1;
    }
    const size_t keep = needle.size() - 1;
    if (text.size() >= keep) {
      carry.assign(text.substr(text.size() - keep));
    } else {
      carry.append(text);
      if (carry.size() > keep) carry.erase(0, carry.size() - keep);
    }
    pos += static_cast<int64_t>(n);
  }
}

// The mirror image: blocks are read from the end towards the start and the
// last match of each block wins; its line starts after the nearest CR or LF
// before it.
int64_t TextSearch::plainBackward(VirtualFile& file, int64_t end, Scan& scan) const {
  const std::string_view needle = needle_;
  std::unique_ptr<char[]> in = NewBuffer(blocks_.scan);
  std::string out;
  std::string carry;  // the first bytes of the text of the block after this one
  std::string join;
  while (end > 0) {
    if (scan.Stopped()) return -1;
    int64_t start = std::max<int64_t>(0, end - static_cast<int64_t>(blocks_.scan));
    size_t n = static_cast<size_t>(end - start);
    Result<size_t> got = ReadFull(file, in.get(), n, start);
    if (!got) return scan.Failed(got.error());
    if (*got != n) return scan.Failed(shrank(file));
    size_t skip = upper_ && start > 0 ? BackwardSkip(in.get(), n) : 0;
    std::string_view chunk(in.get() + skip, n - skip);
    std::string_view text = chunk;
    if (upper_) {
      out.clear();
      AppendUpper(out, chunk);
      text = out;
    }
    size_t hit = std::string::npos;
    if (!carry.empty()) {
      size_t tail = std::min(text.size(), needle.size() - 1);
      join.assign(text.substr(text.size() - tail));
      join.append(carry);
      size_t j = LastOccurrence(join, needle);
      if (j != std::string::npos && j < tail) hit = text.size() - tail + j;
    }
    if (hit == std::string::npos) hit = LastOccurrence(text, needle);
    const int64_t chunkStart = start + static_cast<int64_t>(skip);
    if (hit != std::string::npos) {
      size_t k = upper_ ? InputIndexOfUpper(chunk, hit) : hit;
      size_t t = scan::FindLastTerminator(chunk.data(), k);
      if (t != k) return chunkStart + static_cast<int64_t>(t);
      if (chunkStart == 0) return 0;
      Result<int64_t> before = TerminatorAtOrBefore(file, chunkStart - 1);
      if (!before) return scan.Failed(before.error());
      return std::max<int64_t>(*before, 0);
    }
    const size_t keep = needle.size() - 1;
    if (text.size() >= keep) {
      carry.assign(text.substr(0, keep));
    } else {
      join.assign(text);
      join.append(carry);
      carry.assign(join, 0, std::min(join.size(), keep));
    }
    end = chunkStart;
  }
  return -1;
}

bool TextSearch::needsExactBlock(std::string_view chunk) const {
  auto holds = [&](char lead, char next) {
    const char* p = chunk.data();
    const char* end = chunk.data() + chunk.size();
    while (p < end) {
      const void* hit = memchr(p, lead, static_cast<size_t>(end - p));
      if (hit == nullptr) return false;
      p = static_cast<const char*>(hit) + 1;
      if (p < end && *p == next) return true;
    }
    return false;
  };
  return (dotless_ && holds('\xC4', '\xB1')) || (longS_ && holds('\xC5', '\xBF'));
}

// The first (or last) match in the upper-cased chunk, as an index into the
// chunk. chunk starts and ends between characters.
size_t TextSearch::exactBlockHit(std::string_view chunk, bool last, std::string& upper) const {
  upper.clear();
  AppendUpper(upper, chunk);
  size_t hit = last ? LastOccurrence(upper, needle_) : FirstOccurrence(upper, needle_);
  return hit == std::string::npos ? hit : InputIndexOfUpper(chunk, hit);
}

// Blocks overlap by the longest run of bytes a match can cover, so every
// match lies whole in some block and no bytes are copied between blocks.
// With case ignored, the text is ASCII and each of its letters comes from
// one or two bytes (U+0131, U+017F), and blocks are cut between characters.
//
// The blocks are copied out of the page cache with one read each, into one
// buffer that stays in the processor's cache. Scanning the file in place
// through a mapping saves the copy but pays for building page tables, which
// on virtual machines costs several times what the copy does.
int64_t TextSearch::fastForward(VirtualFile& file, int64_t from, Scan& scan) const {
  const SubstringFinder& finder = *finder_;
  int64_t pos = from;
  int64_t lineStart = from;
  const size_t overlap = upper_ ? 2 * finder.Size() + 2 : finder.Size() - 1;
  const size_t block = std::max(blocks_.scan, 2 * overlap + 16);
  std::unique_ptr<char[]> in = NewBuffer(block);
  std::string upper;
  for (;;) {
    if (scan.Stopped()) return -1;
    Result<size_t> got = ReadFull(file, in.get(), block, pos);
    if (!got) return scan.Failed(got.error());
    if (*got == 0) return -1;
    const bool last = *got < block;
    size_t n = *got;
    if (upper_ && !last) n = ForwardSplit(in.get(), n);
    std::string_view chunk(in.get(), n);
    size_t hit = (dotless_ || longS_) && needsExactBlock(chunk) ? exactBlockHit(chunk, false, upper)
                                                                : finder.First(chunk.data(), n);
    if (hit != std::string::npos) {
      const void* lf = memrchr(chunk.data(), '\n', hit);
      return lf != nullptr ? pos + (static_cast<const char*>(lf) - chunk.data()) + 1 : lineStart;
    }
    if (last) return -1;
    size_t advance = n - overlap;
    for (int k = 0; upper_ && k < 3 && IsContinuation(chunk[advance]); ++k) --advance;
    if (const void* lf = memrchr(chunk.data(), '\n', advance); lf != nullptr) {
      lineStart = pos + (static_cast<const char*>(lf) - chunk.data()) + 1;
    }
    pos += static_cast<int64_t>(advance);
  }
}

// The mirror image: the last match of a block wins, and its line starts
// after the nearest CR or LF before it.
int64_t TextSearch::fastBackward(VirtualFile& file, int64_t end, Scan& scan) const {
  const SubstringFinder& finder = *finder_;
  const size_t overlap = upper_ ? 2 * finder.Size() + 2 : finder.Size() - 1;
  const size_t block = std::max(blocks_.scan, 2 * overlap + 16);
  std::unique_ptr<char[]> in = NewBuffer(block);
  std::string upper;
  while (end > 0) {
    if (scan.Stopped()) return -1;
    int64_t start = std::max<int64_t>(0, end - static_cast<int64_t>(block));
    size_t n = static_cast<size_t>(end - start);
    Result<size_t> got = ReadFull(file, in.get(), n, start);
    if (!got) return scan.Failed(got.error());
    if (*got != n) return scan.Failed(shrank(file));
    size_t skip = upper_ && start > 0 ? BackwardSkip(in.get(), n) : 0;
    std::string_view chunk(in.get() + skip, n - skip);
    size_t hit = (dotless_ || longS_) && needsExactBlock(chunk)
                     ? exactBlockHit(chunk, true, upper)
                     : finder.Last(chunk.data(), chunk.size());
    if (hit != std::string::npos) {
      size_t k = skip + hit;
      size_t t = scan::FindLastTerminator(in.get(), k);
      if (t != k) return start + static_cast<int64_t>(t);
      if (start == 0) return 0;
      Result<int64_t> before = TerminatorAtOrBefore(file, start - 1);
      if (!before) return scan.Failed(before.error());
      return std::max<int64_t>(*before, 0);
    }
    if (start == 0) return -1;
    size_t e = skip + overlap;
    for (int k = 0; upper_ && k < 3 && e < n && IsContinuation(in[e]); ++k) ++e;
    end = start + static_cast<int64_t>(e);
  }
  return -1;
}

bool TextSearch::holdsAllAtoms(std::string_view line) const {
  if (!allAtoms_) return true;
  for (size_t a = 1; a < atomFinders_.size(); ++a) {
    if (!atomFinders_[a].Contains(line)) return false;
  }
  return true;
}

// Reads windows of whole lines. With required literals, the window is
// lower-cased (ASCII) once and only the lines where a literal occurs are
// given to the expression; without, every line is.
int64_t TextSearch::regexForward(VirtualFile& file, int64_t from, int64_t limit, Scan& scan,
                                 const SubstringFinder* plain) const {
  std::unique_ptr<char[]> buffer = NewBuffer(blocks_.window);
  const size_t scanned = allAtoms_ ? 1 : atomFinders_.size();
  std::vector<size_t> next(scanned);
  // Answers "nothing earlier" with limit: -1, or the plain text's line.
  int64_t lineStart = from;
  int tested = 0;
  for (;;) {
    if (limit >= 0 && lineStart >= limit) return limit;
    if (scan.Stopped()) return -1;
    Result<size_t> got = ReadFull(file, buffer.get(), blocks_.window, lineStart);
    if (!got) {
      scan.Failed(got.error());
      return limit;
    }
    if (*got == 0) return limit;
    const size_t n = *got;
    std::string_view window(buffer.get(), n);
    const void* lastLf = memrchr(window.data(), '\n', n);
    if (lastLf == nullptr) {
      // One line fills the window, or the last line has no LF.
      if (n < blocks_.window) {
        return regexMatches(window) || (plain != nullptr && plain->Contains(window)) ? lineStart
                                                                                     : limit;
      }
      if (plain != nullptr) {
        // A line longer than the window: the plain text may lie anywhere
        // in it, so the plain scan runs on its own from here, once.
        int64_t found = fastForward(file, lineStart, scan);
        if (found == lineStart) return lineStart;
        plain = nullptr;
        limit = found;
      }
      if (n >= kMaxLineBytes) {
        if (regexMatches(window)) return lineStart;
      } else {
        std::string head(kMaxLineBytes, '\0');
        Result<size_t> read = ReadFull(file, head.data(), kMaxLineBytes, lineStart);
        if (!read) {
          scan.Failed(read.error());
          return limit;
        }
        head.resize(*read);
        size_t lf = head.find('\n');
        if (lf != std::string::npos) head.resize(lf + 1);
        if (regexMatches(head)) return lineStart;
      }
      Result<int64_t> next = PastNextLf(file, lineStart + static_cast<int64_t>(n));
      if (!next) scan.Failed(next.error());
      if (!next || *next < 0) return limit;
      lineStart = *next;
      continue;
    }
    std::string_view region =
        window.substr(0, static_cast<size_t>(static_cast<const char*>(lastLf) - window.data()) + 1);
    size_t plainAt = std::string::npos;  // start of the first line of region holding the plain text
    if (plain != nullptr) {
      size_t hit = plain->First(region.data(), region.size());
      if (hit != std::string::npos) {
        const void* lf = memrchr(region.data(), '\n', hit);
        plainAt = lf != nullptr
                      ? static_cast<size_t>(static_cast<const char*>(lf) - region.data()) + 1
                      : 0;
      }
    }
    for (size_t a = 0; a < scanned; ++a)
      next[a] = atomFinders_[a].First(region.data(), region.size());
    size_t p = 0;
    while (p < region.size()) {
      size_t start = p;
      if (!atoms_.empty()) {
        size_t h = std::string::npos;
        for (size_t a = 0; a < scanned; ++a) {
          if (next[a] != std::string::npos && next[a] < p) {
            size_t found = atomFinders_[a].First(region.data() + p, region.size() - p);
            next[a] = found == std::string::npos ? found : p + found;
          }
          h = std::min(h, next[a]);
        }
        if (h == std::string::npos) break;
        const void* lf = h > p ? memrchr(region.data() + p, '\n', h - p) : nullptr;
        start = lf != nullptr
                    ? static_cast<size_t>(static_cast<const char*>(lf) - region.data()) + 1
                    : p;
      }
      const char* lf =
          static_cast<const char*>(memchr(region.data() + start, '\n', region.size() - start));
      size_t end = static_cast<size_t>(lf - region.data()) + 1;
      if (limit >= 0 && lineStart + static_cast<int64_t>(start) >= limit) return limit;
      if (start >= plainAt) break;
      std::string_view line = region.substr(start, end - start);
      if (holdsAllAtoms(line) && regexMatches(line)) return lineStart + static_cast<int64_t>(start);
      p = end;
      if (++tested % kLinesPerPoll == 0 && scan.Stopped()) return -1;
    }
    if (plainAt != std::string::npos) return lineStart + static_cast<int64_t>(plainAt);
    lineStart += static_cast<int64_t>(region.size());
  }
}

// Backward lines are tested from the end of [0, end): the line after the
// last terminator in it (empty when the terminator is its last byte)
// answers with that terminator's offset; with no terminator left, the
// remaining bytes, if any, are the first line and answer 0. Answers not
// above floor (a plain match already found) are not looked for. With plain,
// the plain text is looked for in the same windows, and the later of the
// two answers wins.
int64_t TextSearch::regexBackward(VirtualFile& file, int64_t end, int64_t floor, Scan& scan,
                                  const SubstringFinder* plain) const {
  std::unique_ptr<char[]> buffer = NewBuffer(blocks_.window);
  const size_t scanned = allAtoms_ ? 1 : atomFinders_.size();
  int64_t floorAnswer = -1;  // the plain text's answer once it is the floor
  auto raiseFloor = [&](int64_t answer) {
    if (answer > floor) floor = floorAnswer = answer;
  };
  int tested = 0;
  while (end > 0) {
    if (scan.Stopped()) return -1;
    int64_t start = std::max<int64_t>(0, end - static_cast<int64_t>(blocks_.window));
    size_t n = static_cast<size_t>(end - start);
    Result<size_t> got = ReadFull(file, buffer.get(), n, start);
    if (!got) return scan.Failed(got.error());
    if (*got != n) return scan.Failed(shrank(file));
    std::string_view window(buffer.get(), n);
    const size_t firstTerminator = scan::FindTerminator(window.data(), n);
    if (start > 0 && firstTerminator == n) {
      if (plain != nullptr) {
        // A line longer than the window: the plain text may lie anywhere
        // in it, so the plain scan runs on its own from here, once.
        raiseFloor(fastBackward(file, end, scan));
        plain = nullptr;
      }
      // The window lies inside one line: find where it starts and test
      // its beginning.
      Result<int64_t> terminator = TerminatorAtOrBefore(file, start - 1);
      if (!terminator) return scan.Failed(terminator.error());
      const int64_t t = *terminator;
      int64_t answer = std::max<int64_t>(t, 0);
      if (answer <= floor) return floorAnswer;
      int64_t lineFirst = t + 1;
      size_t length = static_cast<size_t>(
          std::min<int64_t>(end - lineFirst, static_cast<int64_t>(kMaxLineBytes)));
      std::string head(length, '\0');
      Result<size_t> read = ReadFull(file, head.data(), length, lineFirst);
      if (!read) return scan.Failed(read.error());
      if (*read != length) return scan.Failed(shrank(file));
      if (regexMatches(head)) return answer;
      end = t;
      continue;
    }
    if (plain != nullptr) {
      // Only whole lines: the part of a line that starts before the window
      // is read again with the next one.
      const size_t from = start > 0 ? firstTerminator + 1 : 0;
      const size_t hit = plain->Last(window.data() + from, n - from);
      if (hit != std::string::npos) {
        const size_t k = from + hit;
        const size_t t = scan::FindLastTerminator(window.data(), k);
        raiseFloor(t != k ? start + static_cast<int64_t>(t) : 0);
      }
    }
    size_t e = n;  // the untested lines lie in [0, e) of the window
    for (;;) {
      size_t lineEnd = e;
      size_t t;  // terminator before the tested line
      if (!atoms_.empty()) {
        size_t h = std::string::npos;
        for (size_t a = 0; a < scanned; ++a) {
          size_t found = atomFinders_[a].Last(window.data(), e);
          if (found != std::string::npos && (h == std::string::npos || found > h)) h = found;
        }
        if (h == std::string::npos) {
          // No whole line left here can match; what is left is the line
          // that starts before the window, ending at the first terminator.
          if (start > 0) e = std::min(e, firstTerminator);
          break;
        }
        lineEnd = h + scan::FindTerminator(window.data() + h, e - h);
        t = scan::FindLastTerminator(window.data(), h);
        if (t == h) t = std::string::npos;
        if (t == std::string::npos && start > 0) {
          // The candidate line starts before the window: read again so
          // that the window ends with it.
          e = lineEnd;
          break;
        }
      } else {
        t = scan::FindLastTerminator(window.data(), e);
        if (t == e) t = std::string::npos;
        if (t == std::string::npos && (start > 0 || e == 0)) break;
      }
      size_t lineFirst = t == std::string::npos ? 0 : t + 1;
      int64_t answer = t == std::string::npos ? 0 : start + static_cast<int64_t>(t);
      if (answer <= floor) return floorAnswer;
      std::string_view line = window.substr(lineFirst, lineEnd - lineFirst);
      if (holdsAllAtoms(line) && regexMatches(line)) return answer;
      if (t == std::string::npos) return floorAnswer;
      e = t;
      if (++tested % kLinesPerPoll == 0 && scan.Stopped()) return -1;
    }
    // Lines before this window answer below its start: with the floor at or
    // above it, none of them can win.
    if (start == 0 || (floorAnswer >= 0 && floor >= start)) return floorAnswer;
    end = start + static_cast<int64_t>(e);
  }
  return floorAnswer;
}

// The deadline first: a caller may raise cancel at the deadline too.
bool TextSearch::Scan::Stopped() {
  if (deadline != Deadline::max() && std::chrono::steady_clock::now() >= deadline) {
    deadlinePassed = true;
    return true;
  }
  if (cancel.stop_requested()) {
    cancelled = true;
    return true;
  }
  return false;
}

int64_t TextSearch::Scan::Failed(Error error) {
  if (!readError) readError = std::move(error);
  return -1;
}

Error TextSearch::shrank(const VirtualFile& file) const {
  return Errorf("read %s: the file became shorter during the search", file.Name());
}

SearchOutcome TextSearch::Find(VirtualFile& file, int64_t from, bool backward,
                               std::stop_token cancel, Deadline deadline) const {
  Scan scan{std::move(cancel), deadline};
  const int64_t offset = backward ? backwardScan(file, from, scan) : forwardScan(file, from, scan);
  SearchOutcome result;
  if (offset >= 0) {
    result.kind = SearchOutcome::kFound;
    result.offset = offset;
  } else if (scan.readError) {
    result.kind = SearchOutcome::kReadError;
    result.error = std::move(scan.readError);
  } else if (scan.deadlinePassed) {
    result.kind = SearchOutcome::kDeadlinePassed;
  } else if (scan.cancelled) {
    result.kind = SearchOutcome::kCancelled;
  }
  return result;
}

}  // namespace tarnwick::engine
