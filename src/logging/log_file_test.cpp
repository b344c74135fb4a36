/*
 * Exercises path numbering, opening, writing and rotation against real files in a fresh temporary
 * folder per test. The checks compare Size(), which the object counts itself, with what reading
 * the folder back shows, so a drift between the two would appear.
 */
#include "logging/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/logging_test_util.h"

namespace tarnwick::logging {
namespace {

using tarnwick::testing::TempDir;
using testing_util::ReadFile;
using testing_util::WriteFile;

TEST(BackupPathTest, NumberGoesBeforeTheExtension) {
  struct Case {
    std::string path;
    int n;
    std::string want;
  } cases[] = {
      {"tarnwick.log", 1, "tarnwick.1.log"},
      {"data/tarnwick.log", 4, "data/tarnwick.4.log"},
      {"archive.tar.gz", 2, "archive.tar.2.gz"},
      {"/var/log/tarnwick", 1, "/var/log/tarnwick.1"},
      {"tarnwick", 3, "tarnwick.3"},
      {"logs.d/tarnwick", 1, "logs.d/tarnwick.1"},
      {"logs.d/user.log", 2, "logs.d/user.2.log"},
      {"trailing.", 1, "trailing.1."},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupPath(c.path, c.n), c.want) << c.path << " " << c.n;
}

TEST(LogFileTest, OpenCreatesFoldersAndAppends) {
  TempDir dir;
  std::string path = dir.Join("a/b/c/tarnwick.log");
  // The umask is fixed so that the mode check does not depend on the caller's environment. 022
  // takes nothing from 0600, while a file created with 0666 would end up as 0644 and fail.
  mode_t previous = umask(022);
  {
    LogFile file(path);
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.Size(), 0);
    ASSERT_TRUE(file.Write("one\n"));
    EXPECT_EQ(file.Size(), 4);
    ASSERT_TRUE(file.Close());
  }
  umask(previous);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the owner's alone";

  // A new object knows nothing of the first one's count, so the 4 must come from the size read at
  // opening.
  LogFile again(path);
  ASSERT_TRUE(again.Open());
  EXPECT_EQ(again.Size(), 4) << "size on disk when opened";
  ASSERT_TRUE(again.Write("two\n"));
  EXPECT_EQ(again.Size(), 8);
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
}

TEST(LogFileTest, OpenErrorNamesThePath) {
  TempDir dir;
  // A regular file where a folder should be fails even for root.
  WriteFile(dir.Join("blocker"), "x");
  // Creating the folders fails silently here; the open that follows fails with ENOTDIR and
  // supplies the message.
  LogFile file(dir.Join("blocker/sub/tarnwick.log"));
  auto opened = file.Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(
      opened.error().Message(),
      "error opening file: open " + dir.Join("blocker/sub/tarnwick.log") + ": Not a directory");
  EXPECT_FALSE(file.IsOpen());
}

TEST(LogFileTest, RotateWithoutCopiesStartsAnEmptyFile) {
  TempDir dir;
  std::string path = dir.Join("tarnwick.log");
  LogFile file(path);
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("old\n"));
  // With no copies yet, the delete of copy 4 and the renames 3 to 4, 2 to 3 and 1 to 2 all fail
  // and are ignored; only the last rename, log to copy 1, takes effect.
  ASSERT_TRUE(file.Rotate(4));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 0);
  EXPECT_EQ(ReadFile(dir.Join("tarnwick.1.log")), "old\n");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("tarnwick.2.log")));
}

TEST(LogFileTest, OnlyTheOwnerMayReadTheFileAndItsCopies) {
  TempDir dir;
  LogFile file(dir.Join("tarnwick.log"));
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("line\n"));
  ASSERT_TRUE(file.Rotate(4));
  // The two names get their mode in different ways: the copy keeps its own through the rename, the
  // new log gets it from the open that ends Rotate.
  for (const char* name : {"tarnwick.log", "tarnwick.1.log"}) {
    struct stat info {};
    ASSERT_EQ(stat(dir.Join(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

}  // namespace
}  // namespace tarnwick::logging
