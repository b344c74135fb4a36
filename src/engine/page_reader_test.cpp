/*
 * Runs PageReader, and the TextSearch under it, over small files in a temporary directory and
 * compares the lines, byte offsets and sizes that come back. The page tests go through GetLines,
 * which opens and closes the file itself; the search tests call TEST_FindText or TextSearch
 * directly on a file they have opened first. Two VirtualFile wrappers sit between the reader and a
 * real file, one to report a false size, the other to count questions and to grow the file in the
 * middle of a read. Start and End are offsets of the first and last byte of a line's text, without
 * its terminator.
 */
#include "engine/page_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/local_virtual_file.h"
#include "engine/text_search.h"
#include "testing/temp_dir.h"

namespace tarnwick::engine {

// Googletest prints a line through this when a comparison fails. It has to stand in LogLine's own
// namespace, outside the anonymous one, because argument-dependent lookup finds it there. The
// level is not printed.
std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << "{\"" << line.Value << "\" " << line.Start << "," << line.End << "}";
}

namespace {

// Where a search found its line, or -1.
int64_t FoundAt(const SearchOutcome& found) {
  // The offset is read for a found line alone; every other way a search can end becomes -1, so the
  // tests compare one number.
  return found.kind == SearchOutcome::kFound ? found.offset : -1;
}

// One row of a page table: the four inputs of Read and the lines expected, in file order even when
// the page is read backwards.
struct Page {
  Action action;
  int64_t from;
  int32_t lineCount;
  bool force;
  std::vector<LogLine> want;
};

// Names the inputs of a failing row; the expected lines are left out because the comparison prints
// them itself.
std::ostream& operator<<(std::ostream& out, const Page& page) {
  return out << "action=" << static_cast<int>(page.action) << " from=" << page.from
             << " lineCount=" << page.lineCount << " force=" << page.force;
}

// Asks one page of a fresh PageReader, as a reader serves a single request. The file is only
// borrowed for the call, so a test can use it again afterwards. Topping up is on unless force is
// false.
Result<LogLines> Read(VirtualFile& file, Action action, int64_t from, int32_t count,
                      bool force = true) {
  PageReader handler(file,
                     {.action = action, .from = from, .lineCount = count, .forceLineCount = force});
  return handler.GetLines();
}

// Every line of a page carries its level under the rule the reader was
// built with, whichever way the page was read.
TEST(PageReaderTest, LinesCarryTheirLevelUnderTheRule) {
  testing::TempDir dir;
  LocalVirtualFile file(
      dir.Write("log", "ERROR at \"GET /\" 200 1\nplain 404 x\nDebug then WARN\n"));
  // The same three lines must be judged differently by the two rules. The first is an error for
  // its word ERROR under kGeneric but plain information under kApacheLog, which goes by the 200;
  // the second turns into an error only under kApacheLog, for its 404.
  const struct {
    LevelRule rule;
    Action action;
    std::vector<LogLevel> want;
  } cases[] = {
      {LevelRule::kGeneric,
       Action::kForward,
       {LogLevel::kError, LogLevel::kInfo, LogLevel::kWarning}},
      {LevelRule::kGeneric, Action::kEnd, {LogLevel::kError, LogLevel::kInfo, LogLevel::kWarning}},
      {LevelRule::kApacheLog,
       Action::kForward,
       {LogLevel::kInfo, LogLevel::kError, LogLevel::kInfo}},
      {LevelRule::kApacheLog, Action::kEnd, {LogLevel::kInfo, LogLevel::kError, LogLevel::kInfo}},
  };
  for (const auto& c : cases) {
    // Ten is more than the three lines of the file, so the forward page and the end page hold the
    // same lines and their levels can be compared one by one.
    PageReader reader(file, {.action = c.action, .lineCount = 10}, c.rule);
    Result<LogLines> page = reader.GetLines();
    ASSERT_TRUE(page);
    std::vector<LogLevel> got;
    for (const LogLine& line : page->Lines) got.push_back(line.Level);
    EXPECT_EQ(got, c.want) << "rule " << static_cast<int>(c.rule) << " action "
                           << static_cast<int>(c.action);
  }
}

// 'a\nbb\r\n\nccc': a=0, LF=1, b=2, b=3, CR=4, LF=5, LF=6, c=7..9.
TEST(PageReaderTest, PagesOfTheMixedTerminatorFile) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "a\nbb\r\n\nccc"));
  // End is inclusive, so an empty line has an End one below its Start: the line at 6 ends at 5.
  const LogLine a{"a", 0, 0}, bb{"bb", 2, 3}, empty{"", 6, 5}, ccc{"ccc", 7, 9};
  // Offset 1 is the LF after "a", so a forward page from it starts at "bb"; offset 8 lies inside
  // "ccc" and gives the rest of that line, 8 to 9. A page short of lines is filled from the other
  // side: forward from 7 with three lines adds "bb" and the empty line, and without force holds
  // "ccc" alone. Backward from 0 is not filled. A seek to 1 still lands in the first line and
  // starts at the next one, "bb", while a seek to 0 shows "a".
  const Page pages[] = {
      {Action::kForward, 0, 10, true, {a, bb, empty, ccc}},
      {Action::kEnd, 0, 2, true, {empty, ccc}},
      {Action::kEnd, 0, 10, true, {a, bb, empty, ccc}},
      {Action::kBackward, 5, 2, true, {a, bb}},
      {Action::kBackward, 3, 3, true, {a, bb, empty}},
      {Action::kForward, 7, 3, true, {bb, empty, ccc}},
      {Action::kForward, 7, 3, false, {ccc}},
      {Action::kForward, 10, 2, true, {empty, ccc}},
      {Action::kBackward, 0, 3, true, {}},
      {Action::kForward, 1, 2, true, {bb, empty}},
      {Action::kForward, 8, 1, false, {{"cc", 8, 9}}},
      {Action::kSeek, 500, 10, true, {bb, empty, ccc}},
      {Action::kSeek, 1, 3, true, {bb, empty, ccc}},
      {Action::kSeek, 0, 2, true, {a, bb}},
      {Action::kSeek, 1000, 2, true, {empty, ccc}},
      {Action::kForward, 0, 0, true, {a}},
      {Action::kForward, 0, -5, true, {a}},
      {Action::kBackward, 9, -1, true, {ccc}},
      {Action::kForward, 0, 2000000000, true, {a, bb, empty, ccc}},
  };
  for (const Page& page : pages) {
    Result<LogLines> got = Read(file, page.action, page.from, page.lineCount, page.force);
    ASSERT_TRUE(got) << page << ": " << got.error().Message();
    EXPECT_EQ(got->Lines, page.want) << page;
    // Size is that of the whole file, also for a page without lines.
    EXPECT_EQ(got->Size, 10) << page;
  }
}

TEST(PageReaderTest, BackwardTopUpKeepsEmptyLine) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "a\n\nbb\n"));
  // Only "a" lies before offset 1, so two of the three lines come from after it. The first of them
  // is the empty line between the LFs at 1 and 2; a fill that skipped a run of terminators would
  // lose it.
  Result<LogLines> got = Read(file, Action::kBackward, 1, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Lines, (std::vector<LogLine>{{"a", 0, 0}, {"", 2, 1}, {"bb", 3, 4}}));
}

TEST(PageReaderTest, LfCrIsTwoTerminatorsInBothDirections) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "a\n\rb"));
  // A walk backwards from "b" meets the CR at 2 before the LF at 1. Pairing the bytes in the order
  // met would take them for one CR LF and drop the empty line; the pair counts only in file order.
  const std::vector<LogLine> want{{"a", 0, 0}, {"", 2, 1}, {"b", 3, 3}};
  for (Action action : {Action::kForward, Action::kEnd}) {
    Result<LogLines> got = Read(file, action, 0, 10);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Lines, want) << static_cast<int>(action);
  }
}

TEST(PageReaderTest, EmptyFileGivesEmptyPages) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", ""));
  // The page must be a success with no lines and size 0, in either direction and for the actions
  // that work out their start from the size.
  for (Action action : {Action::kForward, Action::kBackward, Action::kEnd, Action::kSeek}) {
    Result<LogLines> got = Read(file, action, 0, 10);
    ASSERT_TRUE(got) << static_cast<int>(action);
    EXPECT_TRUE(got->Lines.empty());
    EXPECT_EQ(got->Size, 0);
  }
}

TEST(PageReaderTest, SeekStartsAtTheFirstLineAfterThePosition) {
  testing::TempDir dir;
  std::string content;
  while (content.size() < 5000) content += "line " + std::to_string(content.size()) + "\n";
  // Cut to exactly 5000 bytes so that 500 thousandths is byte 2500. The last line may lose its end
  // by this.
  content.resize(5000);
  LocalVirtualFile file(dir.Write("log", content));
  Result<LogLines> got = Read(file, Action::kSeek, 500, 1);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Lines.size(), 1u);
  // The search for the LF includes byte 2500 itself, and the line starts one byte after it.
  size_t want = content.find('\n', 2500) + 1;
  EXPECT_EQ(got->Lines[0].Start, static_cast<int64_t>(want));
  // Seeking to 1000 thousandths must give the very page of kEnd, not an empty one from past the
  // last line.
  Result<LogLines> end = Read(file, Action::kSeek, 1000, 3);
  Result<LogLines> endPage = Read(file, Action::kEnd, 0, 3);
  ASSERT_TRUE(end && endPage);
  EXPECT_EQ(end->Lines, endPage->Lines);
}

// Offsets at the ends of int64_t reach no arithmetic that overflows (the
// sanitizer build stops at one): a seek outside 0..kSeekEnd reads as the
// nearer end, any other action as an offset before or past the file.
TEST(PageReaderTest, ExtremeOffsetsReadAsTheNearerEnd) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "a\nbb\nccc\n"));
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    Action action;
    int64_t from;
    std::vector<std::string> want;
  } cases[] = {
      {Action::kSeek, kMin, {"a", "bb"}},
      {Action::kSeek, -1, {"a", "bb"}},
      {Action::kSeek, kSeekEnd + 1, {"bb", "ccc"}},
      {Action::kSeek, kMax, {"bb", "ccc"}},
      {Action::kForward, kMin, {"a", "bb"}},
      {Action::kForward, kMax, {"bb", "ccc"}},
      {Action::kBackward, kMin, {}},
      {Action::kBackward, kMax, {}},
      {Action::kEnd, kMin, {"bb", "ccc"}},
  };
  for (const auto& c : cases) {
    Result<LogLines> got = Read(file, c.action, c.from, 2);
    std::vector<std::string> values;
    // A failed read leaves values empty, so the rows that want no lines accept an error as well as
    // an empty page. Backward from kMax is such a row: an offset past the end is an error there.
    if (got) {
      for (const LogLine& line : got->Lines) values.push_back(line.Value);
    }
    EXPECT_EQ(values, c.want) << "action=" << static_cast<int>(c.action) << " from=" << c.from;
  }
  // Whether these searches find anything is left open. What is checked is that a page with lines
  // starts at "bb", the only line with a "b" in it, and that the extreme offsets do no harm on the
  // way.
  for (Action action : {Action::kSearchForward, Action::kSearchBackward}) {
    for (int64_t from : {kMin, int64_t{-1}, kMax}) {
      PageReader handler(file, {.action = action, .from = from, .lineCount = 2, .search = "b"});
      Result<LogLines> got = handler.GetLines();
      if (got && !got->Lines.empty()) {
        EXPECT_EQ(got->Lines.front().Value, "bb")
            << "action=" << static_cast<int>(action) << " from=" << from;
      }
    }
  }
}

TEST(PageReaderTest, ParseActionIgnoresCaseAndDefaultsToForward) {
  // The whole text has to match: "forwards" begins with a known name and still falls back to
  // kForward, as do the empty text and "jump".
  const std::pair<const char*, Action> cases[] = {
      {"forward", Action::kForward},
      {"BACKWARD", Action::kBackward},
      {"searchForward", Action::kSearchForward},
      {"SeArChBaCkWaRd", Action::kSearchBackward},
      {"searchbackward", Action::kSearchBackward},
      {"end", Action::kEnd},
      {"Seek", Action::kSeek},
      {"", Action::kForward},
      {"jump", Action::kForward},
      {"forwards", Action::kForward},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseAction(text), want) << text;
}

TEST(PageReaderTest, LongLineValueIsCutButOffsetsStayExact) {
  testing::TempDir dir;
  std::string longLine(kMaxLineBytes * 2 + 123, 'x');
  // Marks the first byte of the line, so that the check of Value[0] shows that the head of the
  // line was kept, also when the end page reaches it backwards.
  longLine[0] = 'S';
  LocalVirtualFile file(dir.Write("log", "first\n" + longLine + "\nlast\n"));
  // "first" and its LF take bytes 0 to 5, so the long line starts at 6. Its End counts all its
  // bytes, not just those kept in Value.
  const int64_t start = 6, end = 6 + static_cast<int64_t>(longLine.size()) - 1;
  for (Action action : {Action::kForward, Action::kEnd}) {
    Result<LogLines> got = Read(file, action, 0, 3);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->Lines.size(), 3u);
    const LogLine& line = got->Lines[1];
    EXPECT_EQ(line.Start, start);
    EXPECT_EQ(line.End, end);
    EXPECT_EQ(line.Value.size(), kMaxLineBytes);
    EXPECT_EQ(line.Value[0], 'S');
  }
}

TEST(PageReaderTest, FileWithoutLinesIsOneLine) {
  testing::TempDir dir;
  // Zero bytes are ordinary text to the line walk, not terminators, so the whole file is one line
  // with a cut value and an exact End.
  LocalVirtualFile file(dir.Write("log", std::string(3 * kMaxLineBytes, '\0')));
  Result<LogLines> got = Read(file, Action::kEnd, 0, 30);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Lines.size(), 1u);
  EXPECT_EQ(got->Lines[0].End, 3 * static_cast<int64_t>(kMaxLineBytes) - 1);
  EXPECT_EQ(got->Lines[0].Value.size(), kMaxLineBytes);
}

TEST(PageReaderTest, MissingFileIsAnError) {
  LocalVirtualFile file("/nonexistent/tarnwick.log");
  // The failure to open must come back from GetLines with its kind kept, so that a caller can tell
  // a missing file from other errors.
  Result<LogLines> got = Read(file, Action::kForward, 0, 10);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::kNotFound));
}

TEST(PageReaderTest, HugeLineCountsAreCappedAtTheMaximum) {
  testing::TempDir dir;
  std::string content;
  // 500 lines over the cap, so a page that ignored it would come out larger than kMaxLineCount.
  for (int i = 0; i < kMaxLineCount + 500; ++i) content += "line " + std::to_string(i) + "\n";
  LocalVirtualFile file(dir.Write("log", content));
  for (Action action : {Action::kForward, Action::kEnd, Action::kBackward}) {
    // Backward starts at byte 5000, with far fewer than 10,000 lines before it. The rest comes
    // from the fill after that offset, so the cap has to hold for both parts together.
    Result<LogLines> got =
        Read(file, action, action == Action::kBackward ? 5000 : 0, 2'000'000'000);
    ASSERT_TRUE(got) << static_cast<int>(action);
    EXPECT_EQ(got->Lines.size(), static_cast<size_t>(kMaxLineCount)) << static_cast<int>(action);
  }
}

// A file that reports more bytes than it holds, as one does when it is cut
// between the size check and the reads.
class ShrunkFile : public VirtualFile {
 public:
  ShrunkFile(const std::string& path, int64_t claimed) : file_(path), claimed_(claimed) {}
  Result<void> Close() override { return file_.Close(); }
  // The claimed size is the one untrue answer. Reads go to the real file, so they run out of bytes
  // before the reader expects it.
  Result<int64_t> FileSize() override { return claimed_; }
  const std::string& Name() const override { return file_.Name(); }
  Result<void> OpenFile() override { return file_.OpenFile(); }
  Result<size_t> Read(std::span<char> buffer) override { return file_.Read(buffer); }
  Result<size_t> ReadAt(std::span<char> buffer, int64_t offset) override {
    return file_.ReadAt(buffer, offset);
  }
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    return file_.Seek(offset, whence);
  }

 private:
  LocalVirtualFile file_;
  int64_t claimed_;
};

TEST(PageReaderTest, FileShrunkUnderAReadGivesWhatIsLeftOrAnError) {
  testing::TempDir dir;
  const std::string path = dir.Write("log", "alpha\nbeta\ngamma\n");
  const Action actions[] = {Action::kForward, Action::kBackward,      Action::kEnd,
                            Action::kSeek,    Action::kSearchForward, Action::kSearchBackward};
  for (Action action : actions) {
    // The real file has 17 bytes, 0 to 16. A seek to 500 thousandths of the claimed size aims at
    // byte 50,000, and the backward search starts at 99,999, both far past the real end.
    ShrunkFile file(path, 100000);
    PageReader handler(file, {.action = action,
                              .from = action == Action::kSeek             ? 500
                                      : action == Action::kSearchBackward ? 99999
                                                                          : 0,
                              .lineCount = 10,
                              .search = "beta",
                              .matchCase = true});
    Result<LogLines> got = handler.GetLines();
    if (!got) continue;  // a clear error is an answer too
    for (const LogLine& line : got->Lines) {
      // Neither offsets nor text may come from the bytes that were only claimed: no End beyond the
      // real size of 17, no value longer than "alpha" or "gamma".
      EXPECT_LE(line.End, 17) << static_cast<int>(action);
      EXPECT_LE(line.Value.size(), 5u) << static_cast<int>(action);
    }
  }
}

// A local file that counts what it is asked, and can have text appended just
// before its first read (as a writer would while a page is read).
class CountingFile : public VirtualFile {
 public:
  // The path is kept beside the file because the appending goes through a stream of its own, not
  // through file_.
  explicit CountingFile(const std::string& path) : file_(path), path_(path) {}
  Result<void> Close() override { return file_.Close(); }
  Result<int64_t> FileSize() override {
    ++sizes;
    return file_.FileSize();
  }
  // Not counted, since this size was learned by the open and costs no new question. The test of
  // the counters relies on that difference from FileSize.
  Result<int64_t> OpenedSize() override { return file_.OpenedSize(); }
  // Passed on so that the reader works with the block size of the local file; the number of reads
  // a page takes depends on it.
  size_t BlockSize() const override { return file_.BlockSize(); }
  const std::string& Name() const override { return file_.Name(); }
  Result<void> OpenFile() override { return file_.OpenFile(); }
  Result<size_t> Read(std::span<char> buffer) override { return file_.Read(buffer); }
  Result<size_t> ReadAt(std::span<char> buffer, int64_t offset) override {
    ++reads;
    if (!appendOnRead.empty()) {
      // The stream is a temporary that is flushed and closed at the end of this statement, so the
      // new text is in the file before the read below. Clearing the string then makes it happen
      // once.
      std::ofstream(path_, std::ios::app) << appendOnRead;
      appendOnRead.clear();
    }
    return file_.ReadAt(buffer, offset);
  }
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    return file_.Seek(offset, whence);
  }

  // The counters are public so that a test can set them back to zero between two pages of the same
  // file.
  int reads = 0;
  int sizes = 0;
  std::string appendOnRead;

 private:
  LocalVirtualFile file_;
  std::string path_;
};

// A page asks the file system as little as it can: one read for a screen of
// ordinary lines, the size the open already learned for the walk, and the
// size once more for the answer.
TEST(PageReaderTest, APageOfALocalFileIsOneReadAndOneSizeQuestion) {
  testing::TempDir dir;
  std::string content;
  // Each line is 75 to 77 bytes long, so a page of 50 takes less than 4 KB, and the file of about
  // 77 KB has plenty of lines around both start offsets.
  for (int i = 0; i < 1000; ++i)
    content += "2026-12-15 05:00:00.040 INFO  [worker-12] request id=" + std::to_string(i) +
               " took 288ms user=bob\n";
  CountingFile file(dir.Write("log", content));
  for (Action action : {Action::kForward, Action::kBackward, Action::kEnd}) {
    file.reads = file.sizes = 0;
    Result<LogLines> got = Read(file, action, action == Action::kForward ? 4096 : 50000, 50);
    ASSERT_TRUE(got) << static_cast<int>(action);
    EXPECT_EQ(got->Lines.size(), 50u) << static_cast<int>(action);
    EXPECT_EQ(got->Size, static_cast<int64_t>(content.size()));
    EXPECT_EQ(file.reads, 1) << static_cast<int>(action);
    // The first size a page needs comes from the open and does not show here. The one question
    // left is for the Size of the answer; an end page is allowed one more.
    EXPECT_EQ(file.sizes, action == Action::kEnd ? 2 : 1) << static_cast<int>(action);
  }
}

// A page stops at the size the file had when it was opened and reports the
// size after the read; a search may find text written since the open, and
// its page shows it.
TEST(PageReaderTest, AGrowingFileIsWalkedToItsSizeAtTheOpen) {
  testing::TempDir dir;
  const std::string start = "alpha\nbeta\n";
  CountingFile file(dir.Write("log", start));
  file.appendOnRead = "gamma\nneedle\n";
  Result<LogLines> page = Read(file, Action::kForward, 0, 10);
  ASSERT_TRUE(page);
  // The start is 11 bytes and the appended text 13, so the answer reports 24 although the walk
  // stopped at 11.
  EXPECT_EQ(page->Size, static_cast<int64_t>(start.size() + 13));
  // Ten lines were asked for and four are in the file by now, but the two written after the open
  // stay out.
  ASSERT_EQ(page->Lines.size(), 2u);
  EXPECT_EQ(page->Lines.back().Value, "beta");

  // A second file, since the first has already grown. The text arrives with the search's first
  // read, and "needle" then starts at byte 17, past the size at the open.
  CountingFile searched(dir.Write("log2", start));
  searched.appendOnRead = "gamma\nneedle\n";
  PageReader handler(searched, {.action = Action::kSearchForward,
                                .from = 0,
                                .lineCount = 10,
                                .search = "needle",
                                .matchCase = true});
  Result<LogLines> found = handler.GetLines();
  ASSERT_TRUE(found);
  // One line, though ten were asked for: a page that starts at a match is not filled up with the
  // lines before it.
  ASSERT_EQ(found->Lines.size(), 1u);
  EXPECT_EQ(found->Lines[0].Value, "needle");
  EXPECT_EQ(found->Size, static_cast<int64_t>(start.size() + 13));
}

TEST(PageReaderTest, BackwardFromPastTheEndFails) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "abc\n"));
  // Unlike a forward page, which falls back to the last lines, a backward page from past the end
  // is an error.
  EXPECT_FALSE(Read(file, Action::kBackward, 10, 2));
}

// 'alpha\nBeta\ngamma': alpha 0..4, LF 5, Beta 6..9, LF 10, gamma 11..15.
TEST(PageReaderTest, SearchFindsTheLinesOfTheTable) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "alpha\nBeta\ngamma"));
  // Only GetLines opens the file by itself; TEST_FindText goes straight to the search and needs it
  // open.
  ASSERT_TRUE(file.OpenFile());
  struct Case {
    const char* search;
    bool regex, matchCase, backward;
    int64_t from, want;
  };
  // Backward, the answer is the terminator before the line: "Beta" gives 5, and "alpha" gives 0
  // because nothing precedes it. Forward, a line is matched together with its LF, backward without
  // it: "^B.ta$" finds nothing forward while "^B.ta\n$" gives 6, and "ha\n" gives 0 forward but -1
  // backward. No match spans two lines, so "ha\nBe" fails. An empty text and the malformed
  // expression "a.c[" find nothing.
  const Case cases[] = {
      {"beta", false, false, false, 0, 6},   {"beta", false, true, false, 0, -1},
      {"gamma", false, false, false, 0, 11}, {"Beta", false, true, false, 7, -1},
      {"alpha", false, false, true, 15, 0},  {"Beta", false, true, true, 15, 5},
      {"gamma", false, false, true, 15, 10}, {"gamma", false, false, true, 9, -1},
      {"alpha", false, false, true, 0, -1},  {"^B.ta$", true, true, true, 15, 5},
      {"^B.ta$", true, true, false, 0, -1},  {"^B.ta\n$", true, true, false, 0, 6},
      {"a.c[", true, false, true, 15, -1},   {"a.c[", true, false, false, 0, -1},
      {"BETA", true, false, false, 0, 6},    {"BETA", true, false, true, 15, 5},
      {"BETA", true, true, false, 0, -1},    {"", false, false, false, 0, -1},
      {"", false, false, true, 15, -1},      {"ha\nBe", false, true, false, 0, -1},
      {"ha\n", false, true, false, 0, 0},    {"ha\n", false, true, true, 15, -1},
      {"^$", true, true, true, 5, 5},
  };
  for (const Case& c : cases) {
    PageReader handler(file, {.search = c.search, .regex = c.regex, .matchCase = c.matchCase});
    EXPECT_EQ(handler.TEST_FindText({}, c.from, c.backward), c.want)
        << "search='" << c.search << "' regex=" << c.regex << " matchCase=" << c.matchCase
        << " backward=" << c.backward << " from=" << c.from;
  }
}

TEST(PageReaderTest, RegexAlsoMatchesItsTextLiterally) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "zero\nhas a.c here\nabc\n"));
  ASSERT_TRUE(file.OpenFile());
  PageReader handler(file, {.search = "a.c", .regex = true, .matchCase = true});
  // The lines start at 0, 5 and 18. A search from 6 takes the rest of the second line as a line of
  // its own and answers 6, not 5.
  EXPECT_EQ(handler.TEST_FindText({}, 0, false), 5);
  EXPECT_EQ(handler.TEST_FindText({}, 6, false), 6);
  EXPECT_EQ(handler.TEST_FindText({}, 18, false), 18);
  EXPECT_EQ(handler.TEST_FindText({}, 21, false), -1);
  // Backward from the last LF, "abc" matches as an expression, and the answer is 17, the LF before
  // it.
  EXPECT_EQ(handler.TEST_FindText({}, 21, true), 17);
}

// Backward, the literal text and the expression are looked for in one pass:
// the later line wins whichever way it matches, also across small windows
// and a line longer than a window.
TEST(PageReaderTest, BackwardRegexFindsTheLaterOfLiteralAndExpression) {
  testing::TempDir dir;
  const std::string longLine(700, 'x');
  struct Case {
    std::string content;
    int64_t from;
    int64_t want;
  } cases[] = {
      {"abc\nq^a\nzzz\n", 11, 3},                       // literal "^a" after the expression's line
      {"q^a\nabc\nzzz\n", 11, 3},                       // the expression's line is later
      {"abc\n" + longLine + "q^a\nzzz\n", 712, 3},      // literal at the end of a long line
      {"q^a\n" + longLine + "\nabc\nzzz\n", 713, 704},  // expression after a long line
      {"zzz\nyyy\n", 7, -1},
  };
  for (const Case& c : cases) {
    // With 16 and 64 bytes the line of 700 x's spreads over many windows; with 256 KB each file
    // fits in one. The result must not depend on it.
    for (size_t window : {size_t{16}, size_t{64}, size_t{256} << 10}) {
      LocalVirtualFile file(dir.Write("log", c.content));
      ASSERT_TRUE(file.OpenFile());
      TextSearch::Blocks blocks;
      blocks.scan = window;
      blocks.window = window;
      // Built directly, because a PageQuery has no field for the block sizes.
      TextSearch search("^a", true, true, blocks);
      EXPECT_EQ(FoundAt(search.Find(file, c.from, true, {})), c.want)
          << c.content.size() << " window " << window;
    }
  }
}

TEST(PageReaderTest, CaseInsensitiveSearchUsesUnicodeUpperCase) {
  testing::TempDir dir;
  // U+0131 dotless i and U+017F long s upper-case to I and S; U+00DF stays.
  LocalVirtualFile file(dir.Write("log",
                                  "one\nd\xC4\xB1\xC5\xBF\x6B\nstra\xC3\x9F"
                                  "e\n\xC3\xA9t\xC3\xA9\nend\n"));
  ASSERT_TRUE(file.OpenFile());
  struct Case {
    const char* search;
    int64_t want;
  };
  // Upper-casing maps one character to one: U+00DF is not widened to SS, so "STRASSE" finds
  // nothing, and neither does the capital U+1E9E. The literals are split after \x9F because e and
  // E are hex digits and would be read as part of the escape.
  const Case cases[] = {
      {"DISK", 4},
      {"disk", 4},
      {"STRASSE", -1},
      {"stra\xC3\x9F"
       "e",
       11},
      {"STRA\xC3\x9F"
       "E",
       11},
      {"\xC3\x89T\xC3\x89", 19},
      {"\xC3\xA9t\xC3\xA9", 19},
      {"\xE1\xBA\x9E", -1},
  };
  for (const Case& c : cases) {
    for (bool backward : {false, true}) {
      PageReader handler(file, {.search = c.search});
      // The file has 29 bytes; a backward search from 1000 begins at its end, where a backward
      // page would fail.
      int64_t got = handler.TEST_FindText({}, backward ? 1000 : 0, backward);
      // The LF before the line is one byte below its start, so 4 becomes 3. Values of 0 and -1
      // have no such byte and stay as they are.
      int64_t want = backward && c.want > 0 ? c.want - 1 : c.want;
      EXPECT_EQ(got, want) << c.search << " backward=" << backward;
    }
  }
}

TEST(PageReaderTest, CancelledSearchFindsNothing) {
  testing::TempDir dir;
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "line without it\n";
  content += "needle\n";
  LocalVirtualFile file(dir.Write("log", content));
  ASSERT_TRUE(file.OpenFile());
  std::stop_source source;
  source.request_stop();
  for (bool regex : {false, true}) {
    for (bool backward : {false, true}) {
      PageReader handler(file, {.search = "needle", .regex = regex});
      EXPECT_EQ(handler.TEST_FindText(source.get_token(), backward ? 100000 : 0, backward), -1);
      // The same reader finds the needle with a token that is never raised, which shows that the
      // -1 above came from the token and not from the text.
      EXPECT_GE(handler.TEST_FindText({}, backward ? 100000 : 0, backward), 0);
    }
  }
}

TEST(PageReaderTest, SearchPageStartsAtTheLineFound) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "alpha\r\nBeta\r\ngamma\r\n"));
  for (Action action : {Action::kSearchForward, Action::kSearchBackward}) {
    PageReader handler(file, {.action = action,
                              .from = action == Action::kSearchForward ? 0 : 19,
                              .lineCount = 2,
                              .search = "beta"});
    Result<LogLines> got = handler.GetLines();
    ASSERT_TRUE(got);
    // Both searches show the same page. The backward one ends at the LF at 6, and a forward page
    // from a terminator starts with the line after it, at 7.
    EXPECT_EQ(got->Lines, (std::vector<LogLine>{{"Beta", 7, 10}, {"gamma", 13, 17}}))
        << static_cast<int>(action);
  }
}

// 'aaaaaaaaaa\nbbbb\nc': a=0..9, LF=10, b=11..14, LF=15, c=16. With a
// scan limit of 4 bytes the a's are cut into pieces; "bbbb" fits exactly.
TEST(PageReaderTest, LinesLongerThanTheScanLimitAreCutWithExactOffsets) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "aaaaaaaaaa\nbbbb\nc"));
  const LogLine bbbb{"bbbb", 11, 14}, c{"c", 16, 16};
  // The pieces are cut from where the walk comes from. Forward, the ten a's give 0-3, 4-7 and the
  // short rest 8-9; from the end they give 6-9, 2-5 and the short rest 0-1.
  const struct {
    Action action;
    // lineScan, then pageText. With a budget of 6, the first "aaaa" leaves 2 and the second spends
    // them, yet stays in the page whole. From the end with a budget of 5, "c" and "bbbb" use it up
    // exactly.
    PageLimits limits;
    std::vector<LogLine> want;
  } cases[] = {
      {Action::kForward, {4, 1000}, {{"aaaa", 0, 3}, {"aaaa", 4, 7}, {"aa", 8, 9}, bbbb, c}},
      {Action::kEnd, {4, 1000}, {{"aa", 0, 1}, {"aaaa", 2, 5}, {"aaaa", 6, 9}, bbbb, c}},
      // The text budget ends the page with the line that spends it.
      {Action::kForward, {4, 6}, {{"aaaa", 0, 3}, {"aaaa", 4, 7}}},
      {Action::kEnd, {4, 6}, {{"aaaa", 6, 9}, bbbb, c}},
      {Action::kEnd, {100, 5}, {bbbb, c}},
      {Action::kForward, {100, 1000}, {{"aaaaaaaaaa", 0, 9}, bbbb, c}},
  };
  for (const auto& t : cases) {
    PageReader handler(file, {.action = t.action, .lineCount = 10, .limits = t.limits});
    Result<LogLines> got = handler.GetLines();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Lines, t.want) << "action " << static_cast<int>(t.action) << " limits "
                                  << t.limits.lineScan << "/" << t.limits.pageText;
  }
}

// A gigabyte without a line end (sparse: nothing is written) costs a page
// its text budget, in pieces of the scan limit, whatever it asks for; and
// a raised token stops the walk.
TEST(PageReaderTest, FileWithoutLineEndsCostsAPageItsBudget) {
  testing::TempDir dir;
  const std::string path = dir.Write("log", "");
  constexpr int64_t kSize = int64_t{1} << 30;
  // Growing an empty file this way leaves a hole that reads as zero bytes and takes next to no
  // disk space.
  ASSERT_EQ(::truncate(path.c_str(), kSize), 0);
  LocalVirtualFile file(path);
  for (Action action : {Action::kForward, Action::kEnd, Action::kSeek}) {
    PageReader handler(
        file,
        {.action = action, .from = action == Action::kSeek ? 500 : 0, .lineCount = kMaxLineCount});
    Result<LogLines> got = handler.GetLines();
    ASSERT_TRUE(got) << static_cast<int>(action);
    size_t text = 0;
    for (const LogLine& line : got->Lines) {
      // The size is 256 times the scan limit, so the pieces come out whole from either end, and
      // from the middle, where the seek lands.
      EXPECT_EQ(line.End - line.Start + 1, kMaxLineScanBytes) << static_cast<int>(action);
      text += line.Value.size();
    }
    EXPECT_EQ(text, kMaxPageTextBytes) << static_cast<int>(action);
    // The budget counts the text kept, at most kMaxLineBytes of each piece, not the bytes scanned.
    // It ends the page long before the 10,000 lines asked for.
    EXPECT_EQ(got->Lines.size(), kMaxPageTextBytes / kMaxLineBytes) << static_cast<int>(action);
    if (action == Action::kEnd) {
      EXPECT_EQ(got->Lines.back().End, kSize - 1);
    }
  }

  std::stop_source stop;
  stop.request_stop();
  PageReader handler(file, {.lineCount = kMaxLineCount});
  Result<LogLines> cancelled = handler.GetLines(stop.get_token());
  // A cancelled walk is an error, not a shorter page that could be taken for the whole answer.
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::kCancelled));
}

// The expression's set-up is bounded: past the literal cap it runs without
// its prefilter (and still finds), a raised token skips the prefilter, and
// a search text over the limit is refused.
TEST(PageReaderTest, ExpressionSetUpIsBounded) {
  std::string few, many;
  for (int i = 0; i < 300; ++i) {
    const std::string literal = "w" + std::to_string(1000 + i);
    if (i < 3) few += (few.empty() ? "" : ".*") + literal;
    // 300 literals of five bytes joined by ".*" make 2098 bytes, still below kMaxSearchBytes, so
    // it is the number of literals that is put to the test here and not the length.
    many += (many.empty() ? "" : ".*") + literal;
  }
  testing::TempDir dir;
  // The patterns' own text: ".*" matches the dots and stars.
  LocalVirtualFile file(dir.Write("log", "nothing\n" + few + "\nx " + many + "\n"));
  ASSERT_TRUE(file.OpenFile());
  std::stop_source stop;
  stop.request_stop();
  const struct {
    std::string name;
    const std::string& pattern;
    std::stop_token cancel;
    bool prefilter;
    // The start of the line found, not of the match: the long pattern's line begins with "x ", and
    // its row expects the offset of the x, 8 + 19 + 1 = 28.
    int64_t found;
  } cases[] = {
      {"few literals", few, {}, true, 8},
      {"too many literals", many, {}, false, static_cast<int64_t>(8 + few.size() + 1)},
      {"cancelled set-up", few, stop.get_token(), false, -1},
  };
  for (const auto& c : cases) {
    // The token goes to the constructor as well as to Find, since building the prefilter is the
    // part of the set-up that it can skip.
    TextSearch search(c.pattern, true, true, SearchBlocks(), c.cancel);
    EXPECT_EQ(search.HasPrefilter(), c.prefilter) << c.name;
    EXPECT_EQ(FoundAt(search.Find(file, 0, false, c.cancel)), c.found) << c.name;
  }
  // The searches above needed the file open; the readers below open and close it themselves.
  ASSERT_TRUE(file.Close());

  PageReader handler(
      file, {.action = Action::kSearchForward, .search = std::string(kMaxSearchBytes + 1, 'a')});
  Result<LogLines> refused = handler.GetLines();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kInvalidArgument));
  // A text of exactly kMaxSearchBytes is still accepted. It matches nothing in the file, and a
  // page without lines counts as a success.
  PageReader longest(
      file, {.action = Action::kSearchForward, .search = std::string(kMaxSearchBytes, 'a')});
  EXPECT_TRUE(longest.GetLines());
}

}  // namespace
}  // namespace tarnwick::engine
