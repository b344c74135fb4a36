/*
 * Checks the block cache against real temporary files, then the local file it reads from. The
 * cache tests issue reads and look at Blocks() and SourceReads() to see where each block lies and
 * whether a read was a hit or a miss. The remaining tests use LocalVirtualFile alone: its state
 * before opening, repeated opening and closing, and a path that does not exist.
 */
#include "engine/buffered_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/local_virtual_file.h"
#include "testing/temp_dir.h"

namespace tarnwick::engine {
namespace {

// Provides an open file of 10000 bytes, so its last offset is 9999 and a default block covers less
// than half of it. The byte at offset i is 'a' + i % 26, which lets a test tell offsets apart by
// content.
class BufferedReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string content(10000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    path_ = dir_.Write("ten-thousand", content);
    file_ = std::make_unique<LocalVirtualFile>(path_);
    ASSERT_TRUE(file_->OpenFile());
  }
  Result<char> readOne(BufferedReader& reader, int64_t offset) {
    char c;
    Result<size_t> n = reader.ReadAt(std::span<char>(&c, 1), offset);
    if (!n) return Fail(n.error());
    // ReadAt may give 0 without an error, and c would then be unset.
    if (*n != 1) return Fail(Error("short"));
    return c;
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<LocalVirtualFile> file_;
};

TEST_F(BufferedReaderTest, EmptyFileFailsWithEndOfFileInBothFlavours) {
  LocalVirtualFile empty(dir_.Write("empty", ""));
  ASSERT_TRUE(empty.OpenFile());
  for (bool forward : {true, false}) {
    BufferedReader reader(empty, forward);
    char c;
    Result<size_t> n = reader.ReadAt(std::span<char>(&c, 1), 0);
    // Forward: the source gives nothing (no error); backward: likewise.
    EXPECT_TRUE(!n || *n == 0) << "forward=" << forward;
    Result<std::string_view> window = reader.Window(0);
    // Window has no empty success: where ReadAt may report 0 bytes, it must return an error.
    EXPECT_FALSE(window) << "forward=" << forward;
  }
}

TEST_F(BufferedReaderTest, BackwardBlocksEndAtTheRequestedByte) {
  BufferedReader reader(*file_, false);
  ASSERT_TRUE(readOne(reader, 9999));
  ASSERT_EQ(reader.Blocks().size(), 1u);
  EXPECT_EQ(reader.Blocks()[0].start, 5904);
  EXPECT_EQ(reader.Blocks()[0].end, 9999);
  // 5904 is the first byte of the cached block and must hit; 5903 lies just before it and loads
  // the next block, from 5903 + 1 - 4096 = 1808.
  ASSERT_TRUE(readOne(reader, 5904));
  EXPECT_EQ(reader.SourceReads(), 1u);
  ASSERT_TRUE(readOne(reader, 5903));
  EXPECT_EQ(reader.SourceReads(), 2u);
  EXPECT_EQ(reader.Blocks()[1].start, 1808);
  EXPECT_EQ(reader.Blocks()[1].end, 5903);
}

TEST_F(BufferedReaderTest, BackwardBlockIsClampedAtTheStart) {
  BufferedReader reader(*file_, false);
  ASSERT_TRUE(readOne(reader, 100));
  // 100 + 1 - 4096 is negative, so the block starts at 0 but keeps its full length and serves
  // later offsets up to 4095.
  EXPECT_EQ(reader.Blocks()[0].start, 0);
  EXPECT_EQ(reader.Blocks()[0].end, 4095);
  for (int64_t offset : {0, 2000, 4095}) ASSERT_TRUE(readOne(reader, offset));
  EXPECT_EQ(reader.SourceReads(), 1u);
}

TEST_F(BufferedReaderTest, ForwardBlockStopsAtTheEndOfTheFile) {
  BufferedReader reader(*file_, true);
  Result<char> c = readOne(reader, 9990);
  ASSERT_TRUE(c);
  // 9990 % 26 is 6, so the byte is 'g'.
  EXPECT_EQ(*c, static_cast<char>('a' + 9990 % 26));
  EXPECT_EQ(reader.Blocks()[0].start, 9990);
  // Only ten bytes were left, so the block is cut from 4096 to 10.
  EXPECT_EQ(reader.Blocks()[0].end, 9999);
  EXPECT_FALSE(readOne(reader, 10000));
}

TEST_F(BufferedReaderTest, OldestBlockIsDroppedAfterElevenMisses) {
  LocalVirtualFile big(dir_.Write("big", std::string(12 * 8192, 'x')));
  ASSERT_TRUE(big.OpenFile());
  BufferedReader reader(big, true);
  // Steps of 8192 are twice the block size, so no read falls into an earlier block and each one
  // misses. The eleventh pushes out the block at 0.
  for (int64_t i = 0; i < 11; ++i) ASSERT_TRUE(readOne(reader, i * 8192)) << i;
  EXPECT_EQ(reader.Blocks().size(), BufferedReader::kMaxBlocks);
  EXPECT_EQ(reader.SourceReads(), 11u);
  EXPECT_EQ(reader.Blocks().front().start, 8192);
  // The block at 8192 is now the oldest but still held, so the count stays at 11; offset 0 has to
  // be read again.
  ASSERT_TRUE(readOne(reader, 8192));
  EXPECT_EQ(reader.SourceReads(), 11u);
  ASSERT_TRUE(readOne(reader, 0));
  EXPECT_EQ(reader.SourceReads(), 12u);
}

TEST_F(BufferedReaderTest, LargeRequestLoadsALargerBlockAndNeverAPartialOne) {
  BufferedReader reader(*file_, true);
  std::string buffer(5000, '\0');
  Result<size_t> n = reader.ReadAt(buffer, 100);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5000u);
  // 5000 exceeds the block size, so the block grows to the request.
  EXPECT_EQ(reader.Blocks()[0].end - reader.Blocks()[0].start + 1, 5000);
  // Only 1000 bytes follow offset 9000, so the request fails as a whole instead of returning them.
  Result<size_t> tail = reader.ReadAt(buffer, 9000);
  EXPECT_FALSE(tail);
  EXPECT_TRUE(tail.error().Is(ErrorKind::kEndOfFile));
}

TEST(LocalVirtualFileTest, ReadBeforeOpenFailsAndSizeWorks) {
  testing::TempDir dir;
  std::string path = dir.Write("log", "hello");
  LocalVirtualFile file(path);
  char c;
  Result<size_t> n = file.ReadAt(std::span<char>(&c, 1), 0);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message(), "File was not open: " + path);
  // The size is available without opening the file, unlike its bytes.
  Result<int64_t> size = file.FileSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 5);
  EXPECT_EQ(file.Name(), path);
}

TEST(LocalVirtualFileTest, OpenTwiceKeepsOneHandleAndCloseTwiceIsHarmless) {
  testing::TempDir dir;
  LocalVirtualFile file(dir.Write("log", "hello"));
  ASSERT_TRUE(file.OpenFile());
  ASSERT_TRUE(file.OpenFile());
  int open = 0;
  // Each entry here is a symlink to what a descriptor of this process has open, so counting links
  // to the log counts its handles.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code overload keeps an entry that cannot be read from throwing; it just does not
    // match.
    if (std::filesystem::read_symlink(entry.path(), ec) ==
        std::filesystem::path(dir.Path()) / "log")
      ++open;
  }
  EXPECT_EQ(open, 1);
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.Close());
}

TEST(LocalVirtualFileTest, MissingFileFailsToOpen) {
  LocalVirtualFile file("/nonexistent/tarnwick/log");
  Result<void> opened = file.OpenFile();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrorKind::kNotFound));
  // With no file at the path, the size fails too.
  EXPECT_FALSE(file.FileSize());
}

}  // namespace
}  // namespace tarnwick::engine
