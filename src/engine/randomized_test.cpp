// The production engine against the byte-by-byte reference on random files
// and random requests: same pages, same offsets, same found positions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/local_virtual_file.h"
#include "engine/page_reader.h"
#include "engine/reference_engine.h"
#include "engine/text_search.h"
#include "testing/temp_dir.h"

namespace tarnwick::engine {

// Must stay outside the unnamed namespace below: declared in there, it would name a separate
// function with internal linkage.
std::ostream& operator<<(std::ostream& out, const LogLine& line);

namespace {

// Where a search found its line, or -1.
int64_t FoundAt(const SearchOutcome& found) {
  // Every other kind becomes -1, which is also what reference::FindText returns, both for no match
  // and for a failed read.
  return found.kind == SearchOutcome::kFound ? found.offset : -1;
}

// Pieces are joined without separators, so broken UTF-8 can become whole by chance: a lone C3
// followed by 80 makes one valid two-byte character.
const char* const kPieces[] = {
    "alpha",       "Beta",         "beta", "gamma",    "ERROR", "Error",   "timeout 250ms",
    "timeout 7ms", "ms",           "a.c",  "abc",      " ",     "\t",      "x",
    "0123",        "\xC4\xB1",      // dotless i
    "\xC5\xBF",                     // long s
    "\xC3\x9F",                     // sharp s
    "\xC3\xA9",    "\xE2\x84\xAA",  // Kelvin sign
    "\xFF",        "\xC3",         "\x80", "\xE2\x84", "\x00",  "STRASSE", "k",
    "K",
};
// Repeated entries are weights: LF comes up in three of eight draws and CRLF in two. LF CR counts
// as two terminators, so it adds an empty line, as LF LF does.
const char* const kTerminators[] = {"\n", "\n", "\n", "\r", "\r\n", "\r\n", "\n\r", "\n\n"};
// Entries with a line break test where a search cuts its lines. The forward reference keeps the LF
// at the end of a line, so "ms\n" can match, while "x\ny" cannot because no line goes on past its
// LF.
const char* const kSearches[] = {
    "beta",    "BETA",         "Beta",    "a",        "error",    "ERROR",
    "timeout", "ms\n",         "ms\r\n",  "\xC4\xB1", "I",        "s",
    "S",       "\xC3\x9F",     "STRASSE", "x\ny",     "\xC3\xA9", "\xC3\x89",
    "k",       "\xE2\x84\xAA", "\xFF",    "a.c",      "0123 ",    "lpha\nB",
};
// One entry, "a.c[", does not compile, and the reference answers it with -1. Others, such as ".*"
// and "x*", match even an empty line.
const char* const kRegexes[] = {
    "ERROR.*timeout [0-9]+ms",
    "^B",
    "a$",
    "^$",
    "a\n$",
    "[0-9]+",
    "(?i)beta",
    "time(out)?",
    "a.c[",
    ".*",
    "\\d{3}ms",
    "\xC3\xA9+",
    "(?i)k",
    "Error|gamma",
    "^\\s*$",
    "ms\r?\n",
    "[^x]{5}",
    "\\x{212A}",
    "alp",
    "x*",
    "beta|Beta",
};

// Of 100 kinds, 3 give a long line, 7 an empty one and 90 a line of up to 12 pieces. With zero
// lines drawn, the file is empty or holds just the tail.
std::string RandomFile(std::mt19937& rng) {
  std::string content;
  int lines = std::uniform_int_distribution<int>(0, 120)(rng);
  for (int i = 0; i < lines; ++i) {
    int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (kind < 3) {
      // A long line: several blocks of the caches and of the scans.
      content.append(std::uniform_int_distribution<size_t>(4000, 20000)(rng), 'q');
      // The searchable text follows thousands of filler bytes, so a hit lies far from the start of
      // its line, and a small lineScan can put it in a later part of the line.
      content += "needle ERROR timeout 999ms";
    } else if (kind >= 10) {
      int words = std::uniform_int_distribution<int>(0, 12)(rng);
      for (int w = 0; w < words; ++w) {
        std::string_view piece =
            kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(rng)];
        // The "\x00" piece ends at its own first byte when read as a C string, so it arrives here
        // empty. The explicit length of 1 is what gets a real NUL byte into the file.
        if (piece.empty()) piece = std::string_view("\0", 1);
        content += piece;
      }
    }
    content +=
        kTerminators[std::uniform_int_distribution<size_t>(0, std::size(kTerminators) - 1)(rng)];
  }
  if (std::uniform_int_distribution<int>(0, 1)(rng)) content += "tail without terminator Beta";
  return content;
}

// The reference has no line-length limit and no levels; the engine cuts
// Value and judges what it keeps (by keywords, the rule it is given here).
LogLines Capped(LogLines page) {
  // Start and End stay as they are: they describe the whole line in the file even when Value is
  // cut.
  for (LogLine& line : page.Lines) {
    if (line.Value.size() > kMaxLineBytes) line.Value.resize(kMaxLineBytes);
    line.Level = getLevelGeneric(line.Value);
  }
  return page;
}

// Compares 150 * 40 = 6000 pages and 150 * 50 = 7500 searches. The seed is fixed, so a failure
// repeats on the same build, but adding, removing or reordering a single draw changes every case
// after it.
TEST(RandomizedTest, EngineMatchesTheReference) {
  std::mt19937 rng(20261215);
  testing::TempDir dir;
  constexpr int kFiles = 150;
  constexpr int kPagesPerFile = 40;
  constexpr int kSearchesPerFile = 50;
  int pages = 0, searches = 0, found = 0;
  for (int f = 0; f < kFiles; ++f) {
    std::string content = RandomFile(rng);
    const int64_t size = static_cast<int64_t>(content.size());
    const std::string path = dir.Write("log", content);
    LocalVirtualFile file(path);
    auto pick = [&](auto& list) {
      return std::string(list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(rng)]);
    };
    for (int r = 0; r < kPagesPerFile; ++r) {
      PageQuery request;
      // Seven values are drawn while the reference's switch names six actions, so at least one
      // value has no case there and must give an empty page.
      request.action = static_cast<Action>(std::uniform_int_distribution<int>(0, 6)(rng));
      // For kSeek the position is in thousandths of the file, and values from 1000 up ask for its
      // end. The other actions get byte offsets reaching two past either end.
      request.from = request.action == Action::kSeek
                         ? std::uniform_int_distribution<int64_t>(0, 1100)(rng)
                         : std::uniform_int_distribution<int64_t>(-2, size + 2)(rng);
      // The reference checks the count only after adding a line, so -1 and 0 still give one line
      // where there is one.
      request.lineCount = std::uniform_int_distribution<int32_t>(-1, 40)(rng);
      request.forceLineCount = std::uniform_int_distribution<int>(0, 1)(rng);
      request.regex = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
      request.search = request.regex ? pick(kRegexes) : pick(kSearches);
      request.matchCase = std::uniform_int_distribution<int>(0, 1)(rng);
      // Now and then limits small enough to cut the long lines and end
      // pages early.
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        request.limits.lineScan = std::uniform_int_distribution<int64_t>(1, 6000)(rng);
        request.limits.pageText = std::uniform_int_distribution<size_t>(1, 30000)(rng);
      }

      PageReader handler(file, request);
      Result<LogLines> got = handler.GetLines();
      Result<LogLines> want = reference::GetLines(file, request);
      // The macros evaluate this only on failure, so passing cases don't pay for building the
      // message.
      const auto describe = [&] {
        return ::testing::Message()
               << "file " << f << " size " << size << " action " << static_cast<int>(request.action)
               << " from " << request.from << " lineCount " << request.lineCount << " force "
               << request.forceLineCount << " search '" << request.search << "' regex "
               << request.regex << " matchCase " << request.matchCase << " limits "
               << request.limits.lineScan << "/" << request.limits.pageText;
      };
      // Only success against failure is compared; the two sides may word their errors differently,
      // and two failures count as agreement.
      ASSERT_EQ(got.has_value(), want.has_value())
          << describe() << " error " << (got ? want.error().Message() : got.error().Message());
      if (got) {
        ASSERT_EQ(*got, Capped(*want)) << describe();
      }
      ++pages;
    }
    // reference::FindText does not open the file itself, unlike reference::GetLines, so it has to
    // be open for the whole search loop.
    ASSERT_TRUE(file.OpenFile());
    for (int r = 0; r < kSearchesPerFile; ++r) {
      PageQuery request;
      request.regex = std::uniform_int_distribution<int>(0, 1)(rng);
      request.search = request.regex ? pick(kRegexes) : pick(kSearches);
      request.matchCase = std::uniform_int_distribution<int>(0, 1)(rng);
      request.from = std::uniform_int_distribution<int64_t>(-1, size + 1)(rng);
      bool backward = std::uniform_int_distribution<int>(0, 1)(rng);
      // Small blocks put the block edges of the scans inside lines,
      // characters and matches.
      TextSearch::Blocks blocks;
      blocks.scan = std::uniform_int_distribution<size_t>(16, 300)(rng);
      blocks.window = std::uniform_int_distribution<size_t>(16, 600)(rng);
      TextSearch search(request.search, request.regex, request.matchCase, blocks);
      int64_t got = FoundAt(search.Find(file, request.from, backward, {}));
      int64_t want = reference::FindText(file, request, backward);
      ASSERT_EQ(got, want) << "file " << f << " search '" << request.search << "' regex "
                           << request.regex << " matchCase " << request.matchCase << " backward "
                           << backward << " from " << request.from << " blocks " << blocks.scan
                           << "/" << blocks.window;
      ++searches;
      // Adds 1 for each hit, offset 0 included. The printed total shows whether the searches
      // agreed on real matches or merely on -1.
      found += got >= 0;
    }
    ASSERT_TRUE(file.Close());
  }
  std::printf("compared %d files, %d page requests, %d searches (%d found)\n", kFiles, pages,
              searches, found);
}

}  // namespace
}  // namespace tarnwick::engine
