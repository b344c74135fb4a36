// The data file's page layout (docs/data-file.md) and bounds-checked access to
// pages read from disk. Everything read from the file goes through PageSource
// and the element accessors here, so a damaged file meets one set of checks.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::kv::internal {

inline constexpr size_t kPageHeaderSize = 16;
inline constexpr size_t kElementSize = 16;  // branch and leaf elements alike
inline constexpr size_t kBucketHeaderSize = 16;
inline constexpr size_t kMetaRecordSize = 64;

inline constexpr uint16_t kBranchPage = 0x01;
inline constexpr uint16_t kLeafPage = 0x02;
inline constexpr uint16_t kMetaPage = 0x04;
inline constexpr uint16_t kFreeListPage = 0x10;
inline constexpr uint32_t kBucketElement = 0x01;

inline constexpr uint32_t kMagic = 0xED0CDAED;
inline constexpr uint32_t kVersion = 2;
// The count field is 16 bits; free lists longer than this keep their count in
// the first id slot instead.
inline constexpr size_t kMaxPageElements = 0xFFFF;
// The page size we create files with; others are read as recorded.
inline constexpr uint32_t kDefaultPageSize = 4096;
// Page sizes accepted from a file's meta: any power of two in this range.
// Outside it the arithmetic on element positions no longer fits our limits.
inline constexpr uint32_t kMinPageSize = 512;
inline constexpr uint32_t kMaxPageSize = 1 << 16;
// A B+tree of 16-byte elements in pages of at least 512 bytes is never this
// deep; a deeper descent means the pages form a cycle.
inline constexpr int kMaxTreeDepth = 64;

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
static_assert(std::endian::native == std::endian::little, "the file layout is little-endian");

uint64_t Fnv1a64(const uint8_t* data, size_t size);

struct Meta {
  uint32_t pageSize = kDefaultPageSize;
  uint32_t flags = 0;
  uint64_t root = 0;
  uint64_t rootSequence = 0;
  uint64_t freeList = 0;
  uint64_t highWater = 0;
  uint64_t txid = 0;
};

// Writes the 64-byte meta record with its checksum.
void EncodeMeta(const Meta& meta, uint8_t* record);
// The meta record if magic, version and checksum match (a stored checksum of
// 0 counts as matching), else an error saying which did not.
Result<Meta> DecodeMeta(const uint8_t* record);
// Whether a decoded meta can describe a file of fileSize bytes: page size,
// page ids and high-water mark in range.
Result<void> CheckMetaBounds(const Meta& meta, uint64_t fileSize);
// Of two metas (either may be missing) the one to use: the valid one with
// the higher transaction id.
std::optional<Meta> ChooseMeta(const std::optional<Meta>& a, const std::optional<Meta>& b);
// Reads both meta pages from a file descriptor and picks the current one;
// `problems` (may be null) collects why a meta page was passed over.
Result<Meta> ReadMeta(int fd, uint64_t fileSize, std::vector<std::string>* problems);

Error Corrupt(std::string what);

// One page (with its overflow pages) or an inline leaf image.
struct PageRef {
  const uint8_t* data = nullptr;
  size_t size = 0;  // bytes readable at data: (overflow + 1) * page size
  uint64_t id = 0;
  uint16_t flags = 0;
  uint16_t count = 0;
  uint32_t overflow = 0;
};

struct LeafElement {
  uint32_t flags = 0;
  std::string_view key;
  std::string_view value;
  bool IsBucket() const { return (flags & kBucketElement) != 0; }
};

struct BranchElement {
  std::string_view key;
  uint64_t child = 0;
};

// Committed pages of one snapshot: ids below the high-water mark of its meta,
// read from memory that maps the file.
class PageSource {
 public:
  PageSource() = default;
  PageSource(const uint8_t* base, uint64_t highWater, uint32_t pageSize)
      : base_(base), highWater_(highWater), pageSize_(pageSize) {}

  // Page id with its overflow, checked: id and overflow within the
  // high-water mark, the header's id equal to id, and for branch and leaf
  // pages the element array inside the page.
  Result<PageRef> Page(uint64_t id) const;
  uint32_t PageSize() const { return pageSize_; }
  uint64_t HighWater() const { return highWater_; }

 private:
  const uint8_t* base_ = nullptr;
  uint64_t highWater_ = 0;
  uint32_t pageSize_ = kDefaultPageSize;
};

// The leaf page image of an inline bucket (the bytes after its header).
Result<PageRef> InlinePage(std::string_view image);
// Element i of a leaf or branch page, with key and value inside the page.
Result<LeafElement> LeafAt(const PageRef& page, size_t i);
Result<BranchElement> BranchAt(const PageRef& page, size_t i);

// A bucket value: header and, for an inline bucket, its page image.
struct BucketValue {
  uint64_t root = 0;
  uint64_t sequence = 0;
  std::string_view inlineImage;  // empty unless root == 0
};
Result<BucketValue> DecodeBucketValue(std::string_view value);

// The ids listed by a free-list page (with the 0xFFFF count escape), checked
// for range; sorted and free of repeats on success.
Result<std::vector<uint64_t>> ReadFreeList(const PageSource& pages, uint64_t id);
// Bytes a free-list page needs for count ids.
size_t FreeListBytes(size_t count);
// Writes a free-list page image (header included) for sorted ids into page,
// which holds at least FreeListBytes(ids.size()) bytes.
void WriteFreeList(uint8_t* page, uint64_t id, uint32_t overflow, std::span<const uint64_t> ids);

// Unsigned byte order of keys.
inline int CompareKeys(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace tarnwick::kv::internal
