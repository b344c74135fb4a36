/*
 * Verifies a data file by walking its mapped pages and collecting each broken rule as a line of
 * text. CheckFile locks the file, picks the current meta, maps the pages and drives one Checker,
 * whose passes share seenBy_, a byte per page recording what has used it. The order matters: metas
 * are claimed first, then the free list and the trees, so a page used twice shows as a clash, and
 * the final sweep finds pages nobody claimed. Trees are walked by mutual recursion: checkBucket
 * enters checkNode or checkLeaf, and a leaf element that is a bucket leads back to checkBucket.
 */
#include "kv/check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "base/format.h"
#include "kv/page.h"

namespace tarnwick::kv {
namespace internal {
namespace {

class Checker {
 public:
  Checker(const PageSource& pages, CheckReport& report)
      : pages_(pages), report_(report), seenBy_(pages.HighWater(), 0) {}

  void problem(std::string text) {
    if (report_.problems.size() < kMaxCheckProblems) report_.problems.push_back(std::move(text));
  }

  // Marks page id and its overflow as used; false when already used.
  bool claim(uint64_t id, uint32_t overflow, uint8_t kind, const char* what) {
    bool fresh = true;
    // Overflow counts the pages after the first, so id 7 with overflow 2 marks 7, 8 and 9. The
    // size bound ends the loop early when a damaged overflow runs past the high-water mark.
    for (uint64_t i = 0; i <= overflow && id + i < seenBy_.size(); ++i) {
      if (seenBy_[id + i] != 0) {
        problem(Format("page %d (%s) is also used as %s", id + i, what, KindName(seenBy_[id + i])));
        fresh = false;
      }
      // The newest kind replaces the old one even on a clash, so a third claim is reported against
      // the second.
      seenBy_[id + i] = kind;
    }
    return fresh;
  }

  void checkFreeList(uint64_t id) {
    auto page = pages_.Page(id);
    if (!page) return problem("free list: " + page.error().Message());
    if (!claim(id, page->overflow, kFreeListKind, "free list")) return;
    if (page->flags != kFreeListPage)
      return problem(Format("free list: page %d is not a free-list page", id));
    const uint8_t* ids = page->data + kPageHeaderSize;
    uint64_t count = page->count;
    uint64_t room = (page->size - kPageHeaderSize) / 8;
    // This count value is an escape: the real count sits in the first id slot, which leaves one
    // slot fewer for ids. A size of 4096 with a 16-byte header has 510 slots, or 509 after the
    // escape.
    if (count == kMaxPageElements) {
      count = Load64(ids);
      ids += 8;
      --room;
    }
    // Must come before the loop, which trusts count to bound its reads.
    if (count > room) return problem(Format("free list: %d ids do not fit its pages", count));
    uint64_t previous = 0;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t free = Load64(ids + i * 8);
      // Using <= reports repeats as well as descending ids.
      if (i > 0 && free <= previous) problem(Format("free list: id %d follows %d", free, previous));
      previous = free;
      // Ids 0 and 1 are the meta pages and can never be free.
      if (free < 2 || free >= pages_.HighWater()) {
        problem(Format("free list: id %d outside the file", free));
        continue;
      }
      claim(free, 0, kFreeKind, "free");
      ++report_.freePages;
    }
  }

  // Checks the bucket stored as value (or the root bucket at rootId) and
  // everything below it.
  void checkBucket(const std::string& path, std::string_view value, uint64_t rootId, int nesting) {
    if (nesting > kMaxTreeDepth * 16) return problem(path + ": buckets nested too deep");
    uint64_t root = rootId;
    std::string_view image;
    if (!value.data() && rootId == 0) return;
    // A rootId of 0 marks a nested bucket, whose root comes from its stored value. Only these are
    // counted, which keeps the root bucket out of the total.
    if (rootId == 0) {
      auto bucket = DecodeBucketValue(value);
      if (!bucket) return problem(path + ": " + bucket.error().Message());
      root = bucket->root;
      image = bucket->inlineImage;
      ++report_.buckets;
    }
    // Shared by reference through the whole tree of this bucket, so order is also checked from one
    // leaf to the next. The flag any tells "no key yet" apart from an empty previous key.
    std::string previous;
    bool any = false;
    // Root 0 means the bucket has no pages of its own: its single leaf lies inside the value, so
    // nothing is claimed.
    if (root == 0) {
      ++report_.inlineBuckets;
      auto page = InlinePage(image);
      if (!page) return problem(path + ": " + page.error().Message());
      const auto* header = reinterpret_cast<const uint8_t*>(image.data());
      if (Load64(header) != 0 || Load32(header + 12) != 0)
        problem(path + ": inline page has an id or overflow");
      checkLeaf(path, *page, previous, any, nesting);
      return;
    }
    checkNode(path, root, 1, previous, any, nesting);
  }

 private:
  // Kinds start at 1 because 0 in seenBy_ means unclaimed.
  static constexpr uint8_t kMetaKind = 1, kTreeKind = 2, kFreeListKind = 3, kFreeKind = 4;
  static const char* KindName(uint8_t kind) {
    switch (kind) {
      case kMetaKind:
        return "meta";
      case kTreeKind:
        return "tree";
      case kFreeListKind:
        return "free list";
      default:
        return "free";
    }
  }

  void checkLeaf(const std::string& path, const PageRef& page, std::string& previous, bool& any,
                 int nesting) {
    for (size_t i = 0; i < page.count; ++i) {
      auto element = LeafAt(page, i);
      if (!element) return problem(path + ": " + element.error().Message());
      if (element->key.empty()) problem(Format("%s: empty key on page %d", path, page.id));
      if (any && CompareKeys(previous, element->key) >= 0) {
        problem(
            Format("%s: key on page %d element %d not above the key before it", path, page.id, i));
      }
      // Updated even after an order error, so keys a, z, c, d give one problem, at c, and d is
      // compared with c.
      previous.assign(element->key);
      any = true;
      if (element->IsBucket()) {
        checkBucket(path + "/" + std::string(element->key), element->value, 0, nesting + 1);
      } else {
        ++report_.keys;
      }
    }
  }

  // Returns the first key below page id (empty when it has none).
  std::string checkNode(const std::string& path, uint64_t id, int depth, std::string& previous,
                        bool& any, int nesting) {
    if (depth > kMaxTreeDepth) {
      problem(path + ": tree too deep");
      return {};
    }
    report_.depth = std::max(report_.depth, depth);
    auto page = pages_.Page(id);
    if (!page) {
      problem(path + ": " + page.error().Message());
      return {};
    }
    // Stopping at a page already claimed is what ends the walk when a child points back to an
    // ancestor.
    if (!claim(id, page->overflow, kTreeKind, "tree")) return {};
    report_.overflowPages += page->overflow;
    std::string first;
    if (page->flags == kLeafPage) {
      ++report_.leafPages;
      if (page->count > 0) {
        if (auto element = LeafAt(*page, 0)) first.assign(element->key);
      }
      checkLeaf(path, *page, previous, any, nesting);
      return first;
    }
    if (page->flags != kBranchPage) {
      problem(Format("%s: page %d is neither a branch nor a leaf page", path, id));
      return {};
    }
    ++report_.branchPages;
    if (page->count == 0) problem(Format("%s: branch page %d is empty", path, id));
    for (size_t i = 0; i < page->count; ++i) {
      auto element = BranchAt(*page, i);
      if (!element) {
        problem(path + ": " + element.error().Message());
        // Children after this element are not visited, so their pages can turn up again in
        // checkAllClaimed.
        break;
      }
      std::string key(element->key);
      std::string childFirst = checkNode(path, element->child, depth + 1, previous, any, nesting);
      // Passes up this branch's own key, not the child's, so a mismatch is reported at the level
      // where it occurs and not again by each parent.
      if (i == 0) first = key;
      if (childFirst != key) {
        problem(Format("%s: branch page %d element %d key differs from its child's first key", path,
                       id, i));
      }
    }
    return first;
  }

 public:
  // Meaningful only after the free list and all trees are walked. Pages below a damaged node were
  // never reached and are listed here too.
  void checkAllClaimed() {
    for (uint64_t id = 0; id < seenBy_.size(); ++id) {
      if (seenBy_[id] == 0) problem(Format("page %d is neither used nor free", id));
    }
  }
  // Needs a high-water mark of at least 2, and must run before the other passes so that a root or
  // free list on page 0 or 1 counts as a clash.
  void claimMetas() {
    seenBy_[0] = kMetaKind;
    seenBy_[1] = kMetaKind;
  }

 private:
  const PageSource& pages_;
  CheckReport& report_;
  std::vector<uint8_t> seenBy_;
};

}  // namespace
}  // namespace internal

Result<CheckReport> CheckFile(const std::string& path) {
  using namespace internal;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError(Format("Could not open data file %s", path), errno));
  // Closes the descriptor on every return path, which also gives up the lock.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A signal can interrupt the wait for the lock, so EINTR only means trying again.
  while (flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return Fail(ErrnoError(Format("Could not lock data file %s", path), errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0)
    return Fail(ErrnoError(Format("Could not open data file %s", path), errno));
  auto fileSize = static_cast<uint64_t>(st.st_size);

  CheckReport report;
  auto meta = ReadMeta(fd, fileSize, &report.problems);
  if (!meta)
    return Fail(
        meta.error().WithMessage(Format("Could not check data file %s: %v", path, meta.error())));
  report.txid = meta->txid;
  report.pageSize = meta->pageSize;
  report.pages = meta->highWater;

  size_t mapSize = meta->highWater * meta->pageSize;
  void* data = mmap(nullptr, mapSize, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED)
    return Fail(ErrnoError(Format("Could not map data file %s", path), errno));
  PageSource pages(static_cast<const uint8_t*>(data), meta->highWater, meta->pageSize);
  Checker checker(pages, report);
  checker.claimMetas();
  checker.checkFreeList(meta->freeList);
  checker.checkBucket("", {}, meta->root, 0);
  checker.checkAllClaimed();
  // The report owns its strings, so nothing in it points into the mapping.
  munmap(data, mapSize);
  return report;
}

}  // namespace tarnwick::kv
