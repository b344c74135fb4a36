/*
 * Checks that ScanMapped hands its callback exactly the requested bytes, refuses unusable input
 * without calling it, and survives a file that shrinks during the scan. The callbacks get their
 * state through the context pointer: CopyScan records what it saw, and ShrinkingScan provokes the
 * fault. Each case compares the returned result with that record.
 */
#include "platform/mapped_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tarnwick::platform {
namespace {

// A temporary file with content, open read-only.
class MappedFile {
 public:
  explicit MappedFile(const std::string& content) {
    char name[] = "/tmp/tarnwick-mapped-XXXXXX";
    // mkstemp replaces the X characters in this array, so the name must be writable and is copied
    // only afterwards.
    int writer = mkstemp(name);
    path_ = name;
    EXPECT_EQ(write(writer, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(writer);
    fd_ = open(name, O_RDONLY);
  }
  ~MappedFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// CopyScan does no bounds check; the largest range used here, 12000 bytes, fits the buffer.
struct Copy {
  char bytes[16384];
  size_t size = 0;
  int calls = 0;
};

void CopyScan(const char* data, size_t size, void* context) {
  auto* copy = static_cast<Copy*>(context);
  std::memcpy(copy->bytes, data, size);
  copy->size = size;
  ++copy->calls;
}

TEST(MappedScanTest, ScansTheRangeAtAnyOffset) {
  std::string content(12000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  MappedFile file(content);
  // With 4096-byte pages, offset 4097 maps from 4096 with one leading byte to skip, and 11999 maps
  // from 8192 with 3807. The range of 4091 bytes from 5 ends exactly on a page boundary.
  const struct {
    int64_t offset;
    size_t size;
  } cases[] = {{0, 12000}, {4096, 100}, {4097, 7903}, {11999, 1}, {5, 4091}};
  for (const auto& c : cases) {
    Copy copy;
    ASSERT_EQ(ScanMapped(file.fd(), c.offset, c.size, CopyScan, &copy), MappedScanResult::kDone) << c.offset;
    EXPECT_EQ(std::string(copy.bytes, copy.size), content.substr(c.offset, c.size)) << c.offset;
  }
}

TEST(MappedScanTest, EmptyRangeAndBadFiles) {
  MappedFile file("x");
  Copy copy;
  EXPECT_EQ(ScanMapped(file.fd(), 0, 0, CopyScan, &copy), MappedScanResult::kDone);
  EXPECT_EQ(copy.calls, 0);
  EXPECT_EQ(ScanMapped(-1, 0, 1, CopyScan, &copy), MappedScanResult::kUnavailable);
  // The offset is a multiple of 4096, so its sign is what gets it refused, not its alignment.
  EXPECT_EQ(ScanMapped(file.fd(), -4096, 1, CopyScan, &copy), MappedScanResult::kUnavailable);
  int directory = open("/tmp", O_RDONLY | O_DIRECTORY);
  // A directory opens without trouble but cannot be mapped, which reaches the mmap failure path.
  EXPECT_EQ(ScanMapped(directory, 0, 1, CopyScan, &copy), MappedScanResult::kUnavailable);
  close(directory);
  EXPECT_EQ(copy.calls, 0);
}

struct Shrink {
  const char* path;
  char last = 0;
};

// Empties the file under the scan, then reads its last byte.
void ShrinkingScan(const char* data, size_t size, void* context) {
  auto* shrink = static_cast<Shrink*>(context);
  if (truncate(shrink->path, 0) != 0) return;
  // The volatile read cannot be optimised away. Its page now lies wholly past the end of the file,
  // so touching it raises SIGBUS.
  shrink->last = *static_cast<const volatile char*>(data + size - 1);
}

TEST(MappedScanTest, FileShrinkingUnderTheScanIsCaught) {
  MappedFile file(std::string(3 * 4096, 'z'));
  Shrink shrink{file.path().c_str()};
  EXPECT_EQ(ScanMapped(file.fd(), 0, 3 * 4096, ShrinkingScan, &shrink), MappedScanResult::kFault);
  // The thread goes on, and later scans still work.
  MappedFile other("second");
  Copy copy;
  // Success here shows that the jump out of the handler left SIGBUS usable and the thread able to
  // scan again.
  EXPECT_EQ(ScanMapped(other.fd(), 0, 6, CopyScan, &copy), MappedScanResult::kDone);
  EXPECT_EQ(std::string(copy.bytes, copy.size), "second");
}

}  // namespace
}  // namespace tarnwick::platform
