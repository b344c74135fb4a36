#include <algorithm>

#include "base/format.h"
#include "kv/db_impl.h"

namespace tarnwick::kv {
namespace internal {

Result<PageRef> NodePage(const PageSource& pages, uint64_t id) {
  auto page = pages.Page(id);
  if (!page) return page;
  if (page->flags != kBranchPage && page->flags != kLeafPage) {
    return Fail(Corrupt(Format("page %d is neither a branch nor a leaf page", id)));
  }
  if (page->flags == kBranchPage && page->count == 0)
    return Fail(Corrupt(Format("branch page %d is empty", id)));
  return page;
}

namespace {

// Visits the page before its children and stops at the first error, whether from fn or from a bad
// page. The caller owns seen, so passing one set to several walks also finds pages shared between
// trees. Id 0 is exempt because inline images all carry it.
Result<void> Walk(const PageSource& pages, const PageRef& page, int depth, std::set<uint64_t>& seen,
                  const std::function<Result<void>(const PageRef&)>& fn) {
  if (depth > kMaxTreeDepth) return Fail(Corrupt("bucket tree too deep (pages form a cycle?)"));
  if (page.id != 0 && !seen.insert(page.id).second) {
    return Fail(Corrupt(Format("page %d is used twice", page.id)));
  }
  if (auto ok = fn(page); !ok) return ok;
  if (page.flags != kBranchPage) return Ok();
  for (size_t i = 0; i < page.count; ++i) {
    auto element = BranchAt(page, i);
    if (!element) return Fail(element.error());
    auto child = NodePage(pages, element->child);
    if (!child) return Fail(child.error());
    if (auto ok = Walk(pages, *child, depth + 1, seen, fn); !ok) return ok;
  }
  return Ok();
}

}  // namespace

Result<void> WalkPages(const PageSource& pages, const PageRef& root, std::set<uint64_t>& seen,
                       const std::function<Result<void>(const PageRef&)>& fn) {
  return Walk(pages, root, 0, seen, fn);
}

// The body must read snapshot_, not the parameter, which has been moved from by then. The root
// bucket has no parent and no inline image, so it starts from the page id in the meta record.
TxImpl::TxImpl(DBImpl* db, DBImpl::Snapshot snapshot, bool writable)
    : db_(db), snapshot_(std::move(snapshot)), writable_(writable) {
  pages_ = PageSource(snapshot_.mapping->Data(), snapshot_.meta.highWater, snapshot_.meta.pageSize);
  root_ = NewBucket(nullptr, {}, snapshot_.meta.root, snapshot_.meta.rootSequence, {});
}

TxImpl::~TxImpl() = default;

void TxImpl::SetError(const Error& error) {
  if (!error_)
    error_ =
        Error(Format("Could not read data file %s: %v", db_->Path(), error), ErrorKind::kCorrupt);
}

// The view returned points at the arena's string, not at the argument, so it outlives the caller's
// buffer. Views given out earlier rely on later additions leaving the stored strings in place.
std::string_view TxImpl::Keep(std::string_view bytes) { return arena_.emplace_back(bytes); }
std::string_view TxImpl::Keep(std::string&& bytes) { return arena_.emplace_back(std::move(bytes)); }

BucketImpl* TxImpl::NewBucket(BucketImpl* parent, std::string_view name, uint64_t root,
                              uint64_t sequence, std::string_view inlineImage) {
  buckets_.push_back(std::make_unique<BucketImpl>(this, parent, name, root, sequence, inlineImage));
  return buckets_.back().get();
}

// overflow counts the pages after the first: id 10 with overflow 2 gives up 10, 11 and 12.
void TxImpl::Free(uint64_t id, uint32_t overflow) {
  for (uint64_t i = 0; i <= overflow; ++i) freed_.push_back(id + i);
}

// A single page takes the highest free id, which leaves free_ sorted. A longer run takes the
// lowest fit: with free_ at 3, 5, 6, 7, 9 and a count of 3, i = 1 matches (7 == 5 + 2), 5 is
// returned and 3, 9 remain. Otherwise the file grows at highWater_.
uint64_t TxImpl::allocate(uint64_t count) {
  if (count == 1 && !free_.empty()) {
    uint64_t id = free_.back();
    free_.pop_back();
    return id;
  }
  // free_ is sorted without repeats, so a run of count ids is contiguous
  // exactly when its ends differ by count - 1.
  for (size_t i = 0; count > 1 && i + count <= free_.size(); ++i) {
    if (free_[i + count - 1] == free_[i] + count - 1) {
      uint64_t id = free_[i];
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i),
                  free_.begin() + static_cast<std::ptrdiff_t>(i + count));
      return id;
    }
  }
  uint64_t id = highWater_;
  highWater_ += count;
  return id;
}

namespace {

using Element = TreeElement;

// A branch element keeps its child id in the fixed part, so only leaves add value bytes.
size_t ElementBytes(const Element& e, bool leaf) {
  return kElementSize + e.key.size() + (leaf ? e.value.size() : 0);
}

// A page image (header included) holding elements, sized to whole pages.
std::string PageImage(std::span<const Element> elements, bool leaf, uint64_t id,
                      uint32_t pageSize) {
  size_t used = kPageHeaderSize;
  for (const auto& e : elements) used += ElementBytes(e, leaf);
  size_t pages = pageSize == 0 ? 1 : (used + pageSize - 1) / pageSize;
  std::string image(pageSize == 0 ? used : pages * pageSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(image.data());
  Store64(p, id);
  Store16(p + 8, leaf ? kLeafPage : kBranchPage);
  Store16(p + 10, static_cast<uint16_t>(elements.size()));
  Store32(p + 12, pageSize == 0 ? 0 : static_cast<uint32_t>(pages - 1));
  size_t data = kPageHeaderSize + elements.size() * kElementSize;
  for (size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    size_t at = kPageHeaderSize + i * kElementSize;
    auto pos = static_cast<uint32_t>(data - at);
    if (leaf) {
      Store32(p + at, e.flags);
      Store32(p + at + 4, pos);
      Store32(p + at + 8, static_cast<uint32_t>(e.key.size()));
      Store32(p + at + 12, static_cast<uint32_t>(e.value.size()));
    } else {
      Store32(p + at, pos);
      Store32(p + at + 4, static_cast<uint32_t>(e.key.size()));
      Store64(p + at + 8, e.child);
    }
    if (!e.key.empty()) std::memcpy(p + data, e.key.data(), e.key.size());
    data += e.key.size();
    if (leaf && !e.value.empty()) std::memcpy(p + data, e.value.data(), e.value.size());
    if (leaf) data += e.value.size();
  }
  return image;
}

std::vector<Element> LeafElements(BucketImpl::MapIterator from, BucketImpl::MapIterator to) {
  std::vector<Element> out;
  for (auto it = from; it != to; ++it) {
    out.push_back(
        Element{it->first, it->second.value, it->second.isBucket ? kBucketElement : 0, 0});
  }
  return out;
}

}  // namespace

// Packs elements greedily into pages (a leaf page always gets one, even if
// empty) and appends each page's first key and id to parents.
void TxImpl::packPages(std::span<const Element> elements, bool leaf,
                       std::vector<Element>& parents) {
  const uint32_t ps = PageSize();
  size_t start = 0;
  size_t used = kPageHeaderSize;
  auto flush = [&](size_t end) {
    std::span<const Element> page = elements.subspan(start, end - start);
    uint64_t pages = (used + ps - 1) / ps;
    uint64_t id = allocate(pages);
    written_.emplace_back(id, PageImage(page, leaf, id, ps));
    parents.push_back(Element{page.empty() ? std::string_view() : page.front().key, {}, 0, id});
    start = end;
    used = kPageHeaderSize;
  };
  for (size_t i = 0; i < elements.size(); ++i) {
    size_t bytes = ElementBytes(elements[i], leaf);
    // A branch page takes at least two children even when they overflow
    // it (keys may be larger than a page), so each level shrinks.
    size_t minimum = leaf ? 1 : 2;
    if (i - start >= minimum && (used + bytes > ps || i - start == kMaxPageElements)) flush(i);
    used += bytes;
  }
  if (start < elements.size()) flush(elements.size());
}

// Writes the leaf level, then branch levels over it until one page remains:
// the new root. Runs of committed leaves whose key ranges hold a changed key
// are repacked from the loaded entries; the other leaves are kept, so a
// small change to a big bucket writes a few leaves and the branch pages.
uint64_t TxImpl::writeTree(BucketImpl* bucket, const std::vector<OldPage>& oldLeaves) {
  auto& entries = bucket->entries_;
  auto& changed = bucket->changed_;
  std::vector<Element> level;
  // Leaf k holds the keys from its first key (from the start for k = 0) up
  // to the first key of leaf k + 1.
  auto touched = [&](size_t k) {
    // An empty leaf has no first key to bound its range or to put into a branch, so it is always
    // repacked.
    if (oldLeaves[k].count == 0) return true;
    // With first keys d, m, t and the changed key p, only the middle leaf is touched: p is not
    // below m, lies between m and t, and nothing is at or after t.
    auto it = k == 0 ? changed.begin() : changed.lower_bound(oldLeaves[k].firstKey);
    return it != changed.end() && (k + 1 == oldLeaves.size() || *it < oldLeaves[k + 1].firstKey);
  };
  for (size_t k = 0; k < oldLeaves.size();) {
    if (!touched(k)) {
      level.push_back(Element{oldLeaves[k].firstKey, {}, 0, oldLeaves[k].id});
      ++k;
      continue;
    }
    size_t first = k;
    while (k < oldLeaves.size() && touched(k)) {
      Free(oldLeaves[k].id, oldLeaves[k].overflow);
      ++k;
    }
    // The first run starts at begin() because new keys may sort before the old first key.
    // lower_bound also works when the boundary key itself has been deleted.
    auto from = first == 0 ? entries.begin() : entries.lower_bound(oldLeaves[first].firstKey);
    auto to = k == oldLeaves.size() ? entries.end() : entries.lower_bound(oldLeaves[k].firstKey);
    packPages(LeafElements(from, to), true, level);
  }
  if (oldLeaves.empty()) packPages(LeafElements(entries.begin(), entries.end()), true, level);
  if (level.empty()) {  // an empty bucket: one empty leaf
    uint64_t id = allocate(1);
    written_.emplace_back(id, PageImage({}, true, id, PageSize()));
    level.push_back(Element{{}, {}, 0, id});
  }
  // spill has already freed the old branch pages, so the upper levels are built anew over kept and
  // new leaves alike.
  while (level.size() > 1) {
    std::vector<Element> parents;
    packPages(level, false, parents);
    level = std::move(parents);
  }
  return level.front().child;
}

// Writes a dirty bucket (its dirty sub-buckets first) and returns its new
// bucket value: header, plus the leaf image when it is stored inline.
Result<std::string_view> TxImpl::spill(BucketImpl* bucket) {
  // Children go first because their new root id or inline image becomes part of this bucket's
  // entries. Those entries are written only if this bucket is dirty_, so a change in a child has
  // to mark its ancestors too.
  for (auto& [name, child] : bucket->children_) {
    if (!child->dirty_ && !child->sequenceDirty_) continue;
    auto value = spill(child);
    if (!value) return value;
    auto slot = bucket->entries_.find(name);
    if (slot == bucket->entries_.end()) return Fail("sub-bucket missing from its parent");
    slot->second.value = *value;
    // Without this, writeTree could keep the leaf that still holds the child's old value.
    bucket->changed_.insert(slot->first);
  }
  if (bucket->dirty_) {
    std::vector<OldPage> branches;
    std::vector<OldPage> leaves;
    if (auto ok = bucket->collectPages(branches, leaves); !ok) return Fail(ok.error());
    // Branches are always rebuilt, so all go. Leaves are freed below: all of them when the bucket
    // turns inline, otherwise just the ones writeTree repacks.
    for (const OldPage& page : branches) Free(page.id, page.overflow);
    bool hasSubBuckets = false;
    size_t inlineBytes = kPageHeaderSize;
    for (const auto& [key, slot] : bucket->entries_) {
      hasSubBuckets = hasSubBuckets || slot.isBucket;
      inlineBytes += kElementSize + key.size() + slot.value.size();
    }
    // Small buckets without sub-buckets live inside their parent's leaf.
    if (bucket->parent_ != nullptr && !hasSubBuckets && inlineBytes <= PageSize() / 4) {
      for (const OldPage& page : leaves) Free(page.id, page.overflow);
      auto elements = LeafElements(bucket->entries_.begin(), bucket->entries_.end());
      bucket->root_ = 0;
      bucket->inline_ = Keep(PageImage(elements, true, 0, 0));
    } else {
      bucket->root_ = writeTree(bucket, leaves);
      bucket->inline_ = {};
    }
  }
  // A bucket with only a new sequence arrives here with its root and inline image unchanged, and
  // just the header differs. Root 0 marks the inline form.
  std::string value(kBucketHeaderSize, '\0');
  Store64(reinterpret_cast<uint8_t*>(value.data()), bucket->root_);
  Store64(reinterpret_cast<uint8_t*>(value.data()) + 8, bucket->sequence_);
  if (bucket->root_ == 0) value.append(bucket->inline_);
  return Keep(std::move(value));
}

Result<void> TxImpl::Commit() {
  if (!writable_) return Ok();
  if (!root_->dirty_ && !root_->sequenceDirty_) return Ok();  // nothing changed
  auto wrap = [&](const Error& error) {
    return Fail(
        error.WithMessage(Format("Could not commit to data file %s: %v", db_->Path(), error)));
  };
  const Meta& old = snapshot_.meta;
  free_ = db_->FreeForWriter();
  highWater_ = old.highWater;
  if (auto value = spill(root_); !value) return wrap(value.error());
  if (error_) return Fail(*error_);

  // The old free list goes; the new one lists every free or pending id, so
  // that a reopened file (with no readers left) can use them all.
  Free(old.freeList, snapshot_.freeListOverflow);
  std::sort(freed_.begin(), freed_.end());
  freed_.erase(std::unique(freed_.begin(), freed_.end()), freed_.end());
  std::vector<uint64_t> pending = db_->PendingForWriter();
  const uint32_t ps = PageSize();
  uint64_t pages = (FreeListBytes(free_.size() + pending.size() + freed_.size()) + ps - 1) / ps;
  uint64_t freeListId = allocate(pages);
  std::vector<uint64_t> listed = free_;
  listed.insert(listed.end(), pending.begin(), pending.end());
  listed.insert(listed.end(), freed_.begin(), freed_.end());
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  std::string image(pages * ps, '\0');
  WriteFreeList(reinterpret_cast<uint8_t*>(image.data()), freeListId,
                static_cast<uint32_t>(pages - 1), listed);
  written_.emplace_back(freeListId, std::move(image));

  DBImpl::CommitPlan plan;
  plan.meta = old;
  plan.meta.root = root_->root_;
  plan.meta.rootSequence = root_->sequence_;
  plan.meta.freeList = freeListId;
  plan.meta.highWater = highWater_;
  plan.meta.txid = old.txid + 1;
  plan.pages = std::move(written_);
  plan.free = std::move(free_);
  plan.freed = std::move(freed_);
  plan.freeListOverflow = static_cast<uint32_t>(pages - 1);
  if (auto ok = db_->Write(plan); !ok) return wrap(ok.error());
  return Ok();
}

}  // namespace internal

namespace {
// The cast is unchecked and relies on the object really being a TxImpl.
internal::TxImpl* Impl(Tx* tx) { return static_cast<internal::TxImpl*>(tx); }
const internal::TxImpl* Impl(const Tx* tx) { return static_cast<const internal::TxImpl*>(tx); }
}  // namespace

Bucket* Tx::GetBucket(std::string_view name) { return Impl(this)->Root()->getBucket(name); }
Result<Bucket*> Tx::CreateBucket(std::string_view name) {
  return Impl(this)->Root()->createBucket(name, false);
}
Result<Bucket*> Tx::CreateBucketIfNotExists(std::string_view name) {
  return Impl(this)->Root()->createBucket(name, true);
}
Result<void> Tx::DeleteBucket(std::string_view name) {
  return Impl(this)->Root()->deleteBucket(name);
}

Result<void> Tx::ForEach(const std::function<Result<void>(std::string_view name, Bucket&)>& fn) {
  internal::BucketImpl* root = Impl(this)->Root();
  return root->ForEach([&](const Cursor::Entry& entry) -> Result<void> {
    if (!entry.isBucket) return Ok();
    Bucket* bucket = root->getBucket(entry.key);
    // A null bucket ends in failure if a read error was recorded; otherwise the entry is skipped.
    if (bucket == nullptr) return Impl(this)->Error_() ? Fail(*Impl(this)->Error_()) : Ok();
    return fn(entry.key, *bucket);
  });
}

Cursor Tx::NewCursor() { return Impl(this)->Root()->NewCursor(); }
bool Tx::Writable() const { return Impl(this)->IsWritable(); }
uint64_t Tx::ID() const { return Impl(this)->Txid(); }
std::optional<Error> Tx::Err() const { return Impl(this)->Error_(); }

}  // namespace tarnwick::kv
