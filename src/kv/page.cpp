/*
 * Translates between the store's on-disk bytes and the structs the rest of the code uses, and
 * turns malformed input into a kCorrupt error. Opening a file starts with ReadMeta, which reads
 * both meta pages and picks the newer valid one. Other pages are then reached by id through
 * PageSource::Page, and their elements through LeafAt, BranchAt or ReadFreeList. The decoded
 * pages, keys and values are views into the source bytes, so they must not outlive them.
 */
#include "kv/page.h"

#include <unistd.h>

#include <cerrno>

#include "base/format.h"

namespace tarnwick::kv::internal {

// Multiplication wraps modulo 2^64 by design. The order, XOR first and then multiply, is part of
// the file format, because changing it would invalidate stored checksums.
uint64_t Fnv1a64(const uint8_t* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Fills 64 bytes at record. The checksum covers bytes 0 to 55 and goes in last, since it has to
// see the finished fields.
void EncodeMeta(const Meta& meta, uint8_t* record) {
  Store32(record + 0, kMagic);
  Store32(record + 4, kVersion);
  Store32(record + 8, meta.pageSize);
  Store32(record + 12, meta.flags);
  Store64(record + 16, meta.root);
  Store64(record + 24, meta.rootSequence);
  Store64(record + 32, meta.freeList);
  Store64(record + 40, meta.highWater);
  Store64(record + 48, meta.txid);
  Store64(record + 56, Fnv1a64(record, 56));
}

Error Corrupt(std::string what) { return Error(std::move(what), ErrorKind::kCorrupt); }

// Magic and version are tested before the checksum, so a foreign file or another format version
// gets a message that says so.
Result<Meta> DecodeMeta(const uint8_t* record) {
  if (Load32(record) != kMagic) return Fail(Corrupt("meta page has a bad magic number"));
  if (Load32(record + 4) != kVersion) {
    return Fail(Corrupt(Format("meta page has version %d, want %d", Load32(record + 4), kVersion)));
  }
  uint64_t stored = Load64(record + 56);
  if (stored != 0 && stored != Fnv1a64(record, 56))
    return Fail(Corrupt("meta page has a bad checksum"));
  Meta meta;
  meta.pageSize = Load32(record + 8);
  meta.flags = Load32(record + 12);
  meta.root = Load64(record + 16);
  meta.rootSequence = Load64(record + 24);
  meta.freeList = Load64(record + 32);
  meta.highWater = Load64(record + 40);
  meta.txid = Load64(record + 48);
  return meta;
}

Result<void> CheckMetaBounds(const Meta& meta, uint64_t fileSize) {
  // The page size has to be checked first because the tests below divide by it.
  if (meta.pageSize < kMinPageSize || meta.pageSize > kMaxPageSize ||
      !std::has_single_bit(meta.pageSize)) {
    return Fail(Corrupt(Format("meta page has an unusable page size %d", meta.pageSize)));
  }
  // Four is the least a file can have: two metas, a free list and a root. Dividing the file size
  // avoids the overflow that multiplying highWater could cause; 16384 bytes at 4096 per page allow
  // exactly 4.
  if (meta.highWater < 4 || meta.highWater > fileSize / meta.pageSize) {
    return Fail(Corrupt(Format("meta page claims %d pages but the file holds %d", meta.highWater,
                               fileSize / meta.pageSize)));
  }
  // Pages 0 and 1 are the metas, so a root or free list can start at 2 at the earliest. With
  // highWater 4 the valid ids are 2 and 3.
  if (meta.root < 2 || meta.root >= meta.highWater) {
    return Fail(Corrupt(Format("meta page has root page %d outside the file", meta.root)));
  }
  if (meta.freeList < 2 || meta.freeList >= meta.highWater) {
    return Fail(Corrupt(Format("meta page has free-list page %d outside the file", meta.freeList)));
  }
  return Ok();
}

// The higher transaction id wins and a tie goes to a. With one valid meta that one is returned,
// and with none the result is empty.
std::optional<Meta> ChooseMeta(const std::optional<Meta>& a, const std::optional<Meta>& b) {
  if (a && b) return a->txid >= b->txid ? a : b;
  return a ? a : b;
}

namespace {

Result<Meta> ReadMetaAt(int fd, uint64_t offset, uint64_t fileSize) {
  uint8_t buf[kPageHeaderSize + kMetaRecordSize];
  if (offset + sizeof buf > fileSize) return Fail(Corrupt("file too short for a meta page"));
  size_t done = 0;
  // pread may deliver fewer bytes than asked or be interrupted by a signal, so it is repeated
  // until the buffer is full. Zero bytes mean that the file ended early.
  while (done < sizeof buf) {
    ssize_t n = pread(fd, buf + done, sizeof buf - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoError("read meta page", errno));
    if (n == 0) return Fail(Corrupt("file too short for a meta page"));
    done += static_cast<size_t>(n);
  }
  auto meta = DecodeMeta(buf + kPageHeaderSize);
  if (!meta) return meta;
  if (auto ok = CheckMetaBounds(*meta, fileSize); !ok) return Fail(ok.error());
  return meta;
}

}  // namespace

// Succeeds if at least one meta page is valid. problems may be null; otherwise it receives a line
// for each unusable meta page, even when the call succeeds.
Result<Meta> ReadMeta(int fd, uint64_t fileSize, std::vector<std::string>* problems) {
  std::optional<Meta> first;
  std::optional<Meta> second;
  auto m0 = ReadMetaAt(fd, 0, fileSize);
  if (m0) {
    first = *m0;
  } else if (problems) {
    problems->push_back("meta page 0: " + m0.error().Message());
  }
  // Meta page 1 sits one page further; when meta 0 cannot tell the page size,
  // try the sizes a file may have been created with.
  std::vector<uint32_t> sizes;
  if (first) {
    sizes.push_back(first->pageSize);
  } else {
    // The default size is tried first, both as the likeliest and because the first error is the
    // one reported.
    sizes.push_back(kDefaultPageSize);
    for (uint32_t s = kMinPageSize; s <= kMaxPageSize; s *= 2) {
      if (s != kDefaultPageSize) sizes.push_back(s);
    }
  }
  std::optional<Error> secondError;
  for (uint32_t size : sizes) {
    auto m1 = ReadMetaAt(fd, size, fileSize);
    // A record counts only if it names the page size whose offset it was found at. Otherwise bytes
    // in the middle of a larger page could pass for meta page 1.
    if (m1 && m1->pageSize == size) {
      second = *m1;
      break;
    }
    if (!secondError)
      secondError = m1 ? Corrupt("meta page 1 disagrees on the page size") : m1.error();
  }
  if (!second && problems && secondError)
    problems->push_back("meta page 1: " + secondError->Message());
  auto chosen = ChooseMeta(first, second);
  if (!chosen) {
    return Fail(Corrupt(m0 ? std::string("no valid meta page")
                           : "no valid meta page (" + m0.error().Message() + ")"));
  }
  return *chosen;
}

// Ids below 2 are refused because meta pages are not read this way. The result points straight
// into the mapped base, without a copy.
Result<PageRef> PageSource::Page(uint64_t id) const {
  if (id < 2 || id >= highWater_) return Fail(Corrupt(Format("page id %d outside the file", id)));
  const uint8_t* p = base_ + id * pageSize_;
  PageRef page;
  page.data = p;
  page.id = Load64(p);
  page.flags = Load16(p + 8);
  page.count = Load16(p + 10);
  page.overflow = Load32(p + 12);
  // A page stores its own id, so a wrong pointer or a misplaced write is noticed here and not
  // followed.
  if (page.id != id) return Fail(Corrupt(Format("page %d carries id %d", id, page.id)));
  // Subtracting is free of overflow because id is below highWater_. With highWater_ 10 and id 7 at
  // most 2 overflow pages are allowed, 8 and 9.
  if (page.overflow >= highWater_ - id) {
    return Fail(Corrupt(Format("page %d overflows %d pages past the file", id, page.overflow)));
  }
  page.size = (uint64_t{page.overflow} + 1) * pageSize_;
  // Only the table of elements is checked here; LeafAt and BranchAt check where an element's data
  // lies. Free-list pages are left out because their count has another meaning.
  if ((page.flags == kBranchPage || page.flags == kLeafPage) &&
      kPageHeaderSize + size_t{page.count} * kElementSize > page.size) {
    return Fail(Corrupt(Format("page %d holds more elements than fit", id)));
  }
  return page;
}

Result<PageRef> InlinePage(std::string_view image) {
  if (image.size() < kPageHeaderSize) return Fail(Corrupt("inline bucket too short"));
  PageRef page;
  page.data = reinterpret_cast<const uint8_t*>(image.data());
  page.size = image.size();
  // An inline image has no page of its own: whatever its header says about
  // id and overflow must not lead anywhere (freeing, bounds).
  page.id = 0;
  page.flags = Load16(page.data + 8);
  page.count = Load16(page.data + 10);
  page.overflow = 0;
  // A branch page would point to child pages, which an inline image cannot have.
  if (page.flags != kLeafPage) return Fail(Corrupt("inline bucket is not a leaf page"));
  if (kPageHeaderSize + size_t{page.count} * kElementSize > page.size) {
    return Fail(Corrupt("inline bucket holds more elements than fit"));
  }
  return page;
}

Result<LeafElement> LeafAt(const PageRef& page, size_t i) {
  if (page.flags != kLeafPage) return Fail(Corrupt(Format("page %d is not a leaf page", page.id)));
  if (i >= page.count)
    return Fail(Corrupt(Format("element %d past the end of page %d", i, page.id)));
  size_t at = kPageHeaderSize + i * kElementSize;
  const uint8_t* e = page.data + at;
  LeafElement out;
  out.flags = Load32(e);
  // The 32-bit fields are widened to 64 bits so that their sum cannot wrap and slip past the
  // bounds check.
  uint64_t pos = Load32(e + 4);
  uint64_t keySize = Load32(e + 8);
  uint64_t valueSize = Load32(e + 12);
  // The position counts from the element itself, not from the page start. Element 1 begins at 16 +
  // 16 = 32, so a position of 40 puts its key at byte 72, with the value right behind the key.
  uint64_t keyAt = at + pos;
  if (keyAt + keySize + valueSize > page.size) {
    return Fail(Corrupt(Format("element %d of page %d runs past the page", i, page.id)));
  }
  const char* key = reinterpret_cast<const char*>(page.data + keyAt);
  out.key = std::string_view(key, keySize);
  out.value = std::string_view(key + keySize, valueSize);
  return out;
}

Result<BranchElement> BranchAt(const PageRef& page, size_t i) {
  if (page.flags != kBranchPage)
    return Fail(Corrupt(Format("page %d is not a branch page", page.id)));
  if (i >= page.count)
    return Fail(Corrupt(Format("element %d past the end of page %d", i, page.id)));
  size_t at = kPageHeaderSize + i * kElementSize;
  const uint8_t* e = page.data + at;
  uint64_t pos = Load32(e);
  uint64_t keySize = Load32(e + 4);
  if (at + pos + keySize > page.size) {
    return Fail(Corrupt(Format("element %d of page %d runs past the page", i, page.id)));
  }
  BranchElement out;
  out.key = std::string_view(reinterpret_cast<const char*>(page.data + at + pos), keySize);
  // The child id is passed on unchecked; Page tests its range when the caller follows it.
  out.child = Load64(e + 8);
  return out;
}

Result<BucketValue> DecodeBucketValue(std::string_view value) {
  if (value.size() < kBucketHeaderSize) return Fail(Corrupt("bucket value too short"));
  const auto* p = reinterpret_cast<const uint8_t*>(value.data());
  BucketValue out;
  out.root = Load64(p);
  out.sequence = Load64(p + 8);
  // Root 0 marks an inline bucket, whose leaf image follows the header. It is validated at once,
  // so a caller never receives a malformed image.
  if (out.root == 0) {
    out.inlineImage = value.substr(kBucketHeaderSize);
    if (auto page = InlinePage(out.inlineImage); !page) return Fail(page.error());
  }
  return out;
}

Result<std::vector<uint64_t>> ReadFreeList(const PageSource& pages, uint64_t id) {
  auto page = pages.Page(id);
  if (!page) return Fail(page.error());
  if (page->flags != kFreeListPage)
    return Fail(Corrupt(Format("page %d is not a free-list page", id)));
  const uint8_t* ids = page->data + kPageHeaderSize;
  uint64_t count = page->count;
  uint64_t room = (page->size - kPageHeaderSize) / 8;
  // The header's count has 16 bits, so its largest permitted value serves as a marker that the
  // real count is in the first 8-byte slot. That slot then no longer holds an id.
  if (count == kMaxPageElements) {
    if (room < 1) return Fail(Corrupt("free list too short"));
    count = Load64(ids);
    ids += 8;
    --room;
  }
  // Checked before reserve, so a corrupt count cannot ask for a huge allocation.
  if (count > room)
    return Fail(Corrupt(
        Format("free list of %d ids does not fit its %d pages", count, page->overflow + 1)));
  std::vector<uint64_t> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t free = Load64(ids + i * 8);
    if (free < 2 || free >= pages.HighWater())
      return Fail(Corrupt(Format("free page id %d outside the file", free)));
    out.push_back(free);
  }
  // Sorting brings duplicates next to each other and gives callers ascending ids. A page listed
  // twice could otherwise be handed out for two uses.
  std::sort(out.begin(), out.end());
  if (std::adjacent_find(out.begin(), out.end()) != out.end())
    return Fail(Corrupt("free list names a page twice"));
  return out;
}

// Must agree with WriteFreeList: from kMaxPageElements ids on, one more slot holds the count.
// Three ids take 16 + 3 * 8 = 40 bytes.
size_t FreeListBytes(size_t count) {
  return kPageHeaderSize + (count >= kMaxPageElements ? count + 1 : count) * 8;
}

// The caller provides at least FreeListBytes(ids.size()) bytes at page, overflow pages included.
// Ids are written in the order given, as ReadFreeList sorts them.
void WriteFreeList(uint8_t* page, uint64_t id, uint32_t overflow, std::span<const uint64_t> ids) {
  Store64(page, id);
  Store16(page + 8, kFreeListPage);
  Store32(page + 12, overflow);
  uint8_t* out = page + kPageHeaderSize;
  // A list of exactly kMaxPageElements ids also needs the separate count, because that number in
  // the header is read as the marker.
  if (ids.size() >= kMaxPageElements) {
    Store16(page + 10, static_cast<uint16_t>(kMaxPageElements));
    Store64(out, ids.size());
    out += 8;
  } else {
    Store16(page + 10, static_cast<uint16_t>(ids.size()));
  }
  for (uint64_t free : ids) {
    Store64(out, free);
    out += 8;
  }
}

}  // namespace tarnwick::kv::internal
