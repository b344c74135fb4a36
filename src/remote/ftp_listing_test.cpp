/*
 * Checks the line parser on its own, then the collector that takes bytes through Add and is closed
 * with Finish. A table pairs lines with expected entries, one answer is cut into small pieces to
 * test joining, filtering and order, and the bounds are tried at and past their limits.
 */
#include "remote/ftp_listing.h"

#include <gtest/gtest.h>

namespace tarnwick::remote {
namespace {

// The name starts at a different place in each form. Blanks inside it are kept, a link's target is
// cut off, and the "\r" on the first line must not end up in it.
TEST(FtpListingTest, ParsesTheLineFormsServersSend) {
  struct Case {
    std::string line;
    std::optional<std::string> name;  // nothing: the line names no entry
    bool isDirectory;
  } cases[] = {
      {"-rw-r--r--    1 ftp      ftp          120 Jan 04 03:00 app.log\r", "app.log", false},
      {"-rw-r--r-- 1 u g 5 Jan 04  2025 name with blanks.log", "name with blanks.log", false},
      {"drwxr-xr-x    2 ftp      ftp         4096 Jan 04 03:00 archive", "archive", true},
      {"lrwxrwxrwx    1 ftp      ftp            7 Jan 04 03:00 current.log -> app.log",
       "current.log", false},
      {"01-04-27  03:00AM                  120 app.log", "app.log", false},
      {"01-04-27  03:00AM       <DIR>          old logs", "old logs", true},
      {"total 12", std::nullopt, false},
      {"", std::nullopt, false},
      {"-rw-r--r-- 1 u g 5 Jan 04", std::nullopt, false},  // no name
      {"garbage that names nothing at all here", std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<FtpListEntry> entry = ParseFtpListLine(c.line);
    // Ends the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(entry.has_value(), c.name.has_value()) << c.line;
    if (!entry) continue;
    EXPECT_EQ(entry->name, *c.name) << c.line;
    EXPECT_EQ(entry->isDirectory, c.isDirectory) << c.line;
  }
}

TEST(FtpListingTest, KeepsMatchingFilesAcrossPiecesInTheServersOrder) {
  FtpListing listing("*.log", 100, 1 << 20);
  const std::string answer =
      "-rw-r--r-- 1 u g 1 Jan 04 03:00 b.log\r\n"
      "drwxr-xr-x 2 u g 1 Jan 04 03:00 dir.log\r\n"
      "-rw-r--r-- 1 u g 1 Jan 04 03:00 notes.txt\r\n"
      "-rw-r--r-- 1 u g 1 Jan 04 03:00 .hidden.log\r\n"
      "drwxr-xr-x 2 u g 1 Jan 04 03:00 .\r\n"
      "-rw-r--r-- 1 u g 1 Jan 04 03:00 a.log";  // the last line has no line end
  // Entries arrive split: the first line has 39 bytes, so its "\r\n" comes in the sixth piece with
  // three bytes of the next line.
  for (size_t at = 0; at < answer.size(); at += 7) ASSERT_TRUE(listing.Add(answer.substr(at, 7)));
  Result<std::vector<std::string>> names = listing.Finish();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"b.log", "a.log"}));

  FtpListing everything("", 100, 1 << 20);
  ASSERT_TRUE(everything.Add(answer));
  EXPECT_EQ(everything.Finish()->size(), 4u);  // b.log, notes.txt, .hidden.log, a.log
}

TEST(FtpListingTest, FailsPastItsBounds) {
  // Three lines make 117 bytes, so a bound of 117 holds and 116 breaks on the third Add.
  const std::string line = "-rw-r--r-- 1 u g 1 Jan 04 03:00 f.log\r\n";  // 39 bytes
  struct Case {
    int lines;
    int64_t maxEntries, maxBytes;
    std::string error;  // empty: within bounds
  } cases[] = {
      {3, 3, 1000, ""},
      {4, 3, 1000, "The listing has more than 3 entries"},
      {3, 100, 117, ""},
      {3, 100, 116, "The listing is longer than 116 bytes"},
  };
  for (const Case& c : cases) {
    FtpListing listing("", c.maxEntries, c.maxBytes);
    Result<void> added = Ok();
    // Stops at the first refused line so that added keeps its error; with a bound of three entries
    // that is the fourth Add.
    for (int i = 0; i < c.lines && added; ++i) added = listing.Add(line);
    if (c.error.empty()) {
      EXPECT_TRUE(added) << c.lines << " lines";
      EXPECT_TRUE(listing.Finish()) << c.lines << " lines";
    } else {
      ASSERT_FALSE(added) << c.error;
      EXPECT_EQ(added.error().Message(), c.error);
      EXPECT_TRUE(added.error().Is(ErrorKind::kTooLarge));
    }
  }
}

}  // namespace
}  // namespace tarnwick::remote
