/*
 * A bucket is an ordered set of entries, read straight from the transaction's pages until
 * something needs a map of them. A lookup or cursor on an unloaded bucket walks branch pages down
 * to a leaf; the first change loads the whole tree into entries_, and from then on that map
 * answers instead. Changes stay in entries_ and changed_, and mark the bucket and its ancestors
 * dirty. Lookups and cursors have no error result: they record a failed read on the transaction
 * and answer nothing, so a caller must consult txError to tell a missing key from a failure. The
 * public Bucket and Cursor methods at the end forward to these implementations.
 */
#include "base/format.h"
#include "kv/db_impl.h"

namespace tarnwick::kv {
namespace internal {

namespace {

Error NotWritable() { return Error("transaction not writable", ErrorKind::kPermissionDenied); }
Error Incompatible() { return Error("incompatible value", ErrorKind::kInvalidArgument); }

// Both put and createBucket use this, so bucket names obey the same limits as keys. A key of
// exactly kMaxKeySize bytes is accepted.
Result<void> CheckKey(std::string_view key) {
  if (key.empty()) return Fail("key required", ErrorKind::kInvalidArgument);
  if (key.size() > kMaxKeySize) return Fail("key too large", ErrorKind::kInvalidArgument);
  return Ok();
}

// Index of the child to follow in a branch page for key: the last element
// whose key is not greater than key (the first one for smaller keys).
Result<size_t> BranchIndex(const PageRef& page, std::string_view key) {
  size_t lo = 0;
  size_t hi = page.count;  // first element whose key is greater than key
  // The search keeps every element before lo at or below key and every element from hi on above
  // it. With keys b, f, m and key g, lo ends at 2 and the result is 1, the child that starts at f;
  // for key a, lo stays 0 and child 0 is followed.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    auto element = BranchAt(page, mid);
    if (!element) return Fail(element.error());
    if (CompareKeys(element->key, key) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? 0 : lo - 1;
}

// Index of the first leaf element whose key is not below key.
Result<size_t> LeafIndex(const PageRef& page, std::string_view key) {
  size_t lo = 0;
  size_t hi = page.count;
  // With keys b, f, m, key g gives 2 and key z gives 3, which equals count. Callers must check for
  // that value before reading the element.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    auto element = LeafAt(page, mid);
    if (!element) return Fail(element.error());
    if (CompareKeys(element->key, key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

// An error recorded by an earlier read is returned here too, not just one from the latest call.
// Through checkWritable it makes later writes in the transaction fail.
Result<void> BucketImpl::txError() const {
  if (tx_->Error_()) return Fail(*tx_->Error_());
  return Ok();
}

Result<void> BucketImpl::checkWritable() const {
  if (!tx_->IsWritable()) return Fail(NotWritable());
  if (deleted_) return Fail("bucket deleted", ErrorKind::kNotFound);
  return txError();
}

Result<PageRef> BucketImpl::rootPage() const {
  // A root of 0 means the bucket has no page of its own: its single page image was stored inside
  // its value in the parent.
  if (root_ == 0) return InlinePage(inline_);
  return NodePage(tx_->Pages(), root_);
}

// Returns nothing for a missing key, a deleted bucket and a failed read alike; only the last
// leaves an error on the transaction.
std::optional<Slot> BucketImpl::find(std::string_view key) const {
  if (deleted_) return std::nullopt;
  if (loaded_) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  auto fail = [&](const Error& error) -> std::optional<Slot> {
    tx_->SetError(error);
    return std::nullopt;
  };
  auto page = rootPage();
  if (!page) return fail(page.error());
  // The bound turns a cycle of damaged pages into an error instead of an endless loop.
  for (int depth = 0; depth <= kMaxTreeDepth; ++depth) {
    if (page->flags == kBranchPage) {
      auto index = BranchIndex(*page, key);
      if (!index) return fail(index.error());
      auto element = BranchAt(*page, *index);
      if (!element) return fail(element.error());
      page = NodePage(tx_->Pages(), element->child);
      if (!page) return fail(page.error());
      continue;
    }
    auto index = LeafIndex(*page, key);
    if (!index) return fail(index.error());
    // An index equal to count means that all keys in the leaf are below key, or that the leaf is
    // empty.
    if (*index >= page->count) return std::nullopt;
    auto element = LeafAt(*page, *index);
    if (!element) return fail(element.error());
    if (element->key != key) return std::nullopt;
    return Slot{element->value, element->IsBucket()};
  }
  return fail(Corrupt("bucket tree too deep (pages form a cycle?)"));
}

Result<void> BucketImpl::load() {
  if (loaded_) return Ok();
  auto root = rootPage();
  if (!root) {
    tx_->SetError(root.error());
    return txError();
  }
  std::set<uint64_t> seen;
  auto ok = WalkPages(tx_->Pages(), *root, seen, [&](const PageRef& page) -> Result<void> {
    if (page.flags != kLeafPage) return Ok();
    for (size_t i = 0; i < page.count; ++i) {
      auto element = LeafAt(page, i);
      if (!element) return Fail(element.error());
      // Leaves visited in key order put each new key last, so the end is the right hint and no
      // search of the map is needed.
      entries_.emplace_hint(entries_.end(), element->key,
                            Slot{element->value, element->IsBucket()});
    }
    return Ok();
  });
  if (!ok) {
    // A partial map must not survive: loaded_ stays false, so lookups go on reading the pages and
    // a later load starts from an empty map.
    entries_.clear();
    tx_->SetError(ok.error());
    return txError();
  }
  loaded_ = true;
  return Ok();
}

Result<void> BucketImpl::markDirty() {
  if (dirty_) return Ok();
  // The order matters: the entries are loaded and the ancestors marked before dirty_ is set. If
  // either step fails, dirty_ stays false and the next change tries again, so the early return
  // above can rely on both having been done.
  if (auto ok = load(); !ok) return ok;
  // A bucket's root, sequence and inline image are kept in its value in the parent, so a change
  // here means a change there, up to the top.
  if (parent_ != nullptr) {
    if (auto ok = parent_->markDirty(); !ok) return ok;
  }
  dirty_ = true;
  return Ok();
}

// Lists the pages of this bucket's own tree, not those of nested buckets. A failure midway leaves
// the pages gathered so far in the two vectors.
Result<void> BucketImpl::collectPages(std::vector<OldPage>& branches,
                                      std::vector<OldPage>& leaves) const {
  if (root_ == 0) return Ok();
  auto root = NodePage(tx_->Pages(), root_);
  if (!root) return Fail(root.error());
  std::set<uint64_t> seen;
  return WalkPages(tx_->Pages(), *root, seen, [&](const PageRef& page) -> Result<void> {
    OldPage old{page.id, page.overflow, {}, page.count};
    if (page.flags == kBranchPage) {
      branches.push_back(old);
      return Ok();
    }
    // An empty leaf has no first key, so firstKey stays empty, as it does for branch pages.
    if (page.count > 0) {
      auto first = LeafAt(page, 0);
      if (!first) return Fail(first.error());
      old.firstKey = first->key;
    }
    leaves.push_back(old);
    return Ok();
  });
}

// Frees the pages of the bucket that value describes and, by recursion, of the buckets nested in
// it. The set seen is shared by the whole recursion, so page ids are tracked across buckets as
// well as within one tree.
Result<void> BucketImpl::freeBucket(std::string_view value, std::set<uint64_t>& seen, int depth) {
  if (value.empty()) return Ok();  // created by this transaction: nothing committed
  if (depth > kMaxTreeDepth * 16) return Fail(Corrupt("buckets nested too deep"));
  auto bucket = DecodeBucketValue(value);
  if (!bucket) return Fail(bucket.error());
  auto visit = [&](const PageRef& page) -> Result<void> {
    // An inline image takes up no page in the file, so there is nothing to free for it, but its
    // elements are still searched for nested buckets.
    if (page.id != 0) tx_->Free(page.id, page.overflow);
    if (page.flags != kLeafPage) return Ok();
    for (size_t i = 0; i < page.count; ++i) {
      auto element = LeafAt(page, i);
      if (!element) return Fail(element.error());
      if (!element->IsBucket()) continue;
      if (auto ok = freeBucket(element->value, seen, depth + 1); !ok) return ok;
    }
    return Ok();
  };
  if (bucket->root == 0) {
    auto page = InlinePage(bucket->inlineImage);
    if (!page) return Fail(page.error());
    return visit(*page);
  }
  auto root = NodePage(tx_->Pages(), bucket->root);
  if (!root) return Fail(root.error());
  return WalkPages(tx_->Pages(), *root, seen, visit);
}

// Handles to this bucket or its descendants may still be held by callers. The objects therefore
// stay, with deleted_ set so that their lookups find nothing and their writes are refused; only
// the pointers to the children are dropped.
void BucketImpl::markDeleted() {
  deleted_ = true;
  for (auto& [name, child] : children_) child->markDeleted();
  children_.clear();
  entries_.clear();
}

std::optional<std::string_view> BucketImpl::get(std::string_view key) const {
  // A nested bucket is not a value, so its name reads as if the key were absent.
  auto slot = find(key);
  if (!slot || slot->isBucket) return std::nullopt;
  return slot->value;
}

Result<void> BucketImpl::put(std::string_view key, std::string_view value) {
  if (auto ok = checkWritable(); !ok) return ok;
  if (auto ok = CheckKey(key); !ok) return ok;
  if (value.size() > kMaxValueSize) return Fail("value too large", ErrorKind::kInvalidArgument);
  // From here entries_ is complete, so the lookup below needs no pages.
  if (auto ok = markDirty(); !ok) return ok;
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    if (it->second.isBucket) return Fail(Incompatible());
    it->second.value = tx_->Keep(value);
    changed_.insert(it->first);
    return Ok();
  }
  // The caller's bytes may go away after the call, so the map is given what Keep returns.
  auto added = entries_.emplace(tx_->Keep(key), Slot{tx_->Keep(value), false}).first;
  changed_.insert(added->first);
  return Ok();
}

Result<void> BucketImpl::del(std::string_view key) {
  if (auto ok = checkWritable(); !ok) return ok;
  auto slot = find(key);
  // Deleting a missing key succeeds and neither loads the bucket nor makes it dirty, but a failed
  // lookup is reported.
  if (!slot) return txError();
  if (slot->isBucket) return Fail(Incompatible());
  if (auto ok = markDirty(); !ok) return ok;
  // The key must be in the map here: find saw it, and markDirty loaded the same entries if they
  // were not loaded yet.
  entries_.erase(entries_.find(key));
  changed_.insert(tx_->Keep(key));
  return Ok();
}

Result<uint64_t> BucketImpl::nextSequence() {
  if (auto ok = checkWritable(); !ok) return Fail(ok.error());
  // The sequence is stored in the parent's value, so the parent becomes dirty while this bucket's
  // entries need not even be loaded. A new bucket starts at 0, so its first call returns 1.
  if (parent_ != nullptr) {
    if (auto ok = parent_->markDirty(); !ok) return Fail(ok.error());
  }
  sequenceDirty_ = true;
  return ++sequence_;
}

BucketImpl* BucketImpl::getBucket(std::string_view name) {
  if (deleted_) return nullptr;
  // Repeated calls give the same object, with its unsaved changes. A bucket created in this
  // transaction has an empty value that holds nothing to decode, so it must be found here.
  if (auto it = children_.find(name); it != children_.end()) return it->second;
  auto slot = find(name);
  if (!slot || !slot->isBucket) return nullptr;
  auto value = DecodeBucketValue(slot->value);
  if (!value) {
    tx_->SetError(value.error());
    return nullptr;
  }
  std::string_view kept = tx_->Keep(name);
  BucketImpl* child = tx_->NewBucket(this, kept, value->root, value->sequence, value->inlineImage);
  children_.emplace(kept, child);
  return child;
}

Result<Bucket*> BucketImpl::createBucket(std::string_view name, bool mayExist) {
  if (auto ok = checkWritable(); !ok) return Fail(ok.error());
  if (auto ok = CheckKey(name); !ok) return Fail(ok.error());
  if (auto slot = find(name)) {
    if (!slot->isBucket) return Fail(Incompatible());
    if (!mayExist) return Fail("bucket already exists", ErrorKind::kAlreadyExists);
    BucketImpl* existing = getBucket(name);
    if (existing == nullptr)
      return Fail(tx_->Error_().value_or(Error("bucket unreadable", ErrorKind::kCorrupt)));
    return existing;
  }
  // find also returns nothing when a read failed; without this check an unreadable bucket could be
  // replaced by an empty one.
  if (auto ok = txError(); !ok) return Fail(ok.error());
  if (auto ok = markDirty(); !ok) return Fail(ok.error());
  std::string_view kept = tx_->Keep(name);
  BucketImpl* child = tx_->NewBucket(this, kept, 0, 0, {});
  // There are no pages to read for a new bucket, so its empty map is already complete.
  child->loaded_ = true;
  child->dirty_ = true;
  // The empty value marks a bucket with nothing committed; freeBucket relies on it when the bucket
  // is deleted again in the same transaction.
  entries_.emplace(kept, Slot{{}, true});
  changed_.insert(kept);
  children_.emplace(kept, child);
  return child;
}

Result<void> BucketImpl::deleteBucket(std::string_view name) {
  if (auto ok = checkWritable(); !ok) return ok;
  auto slot = find(name);
  if (!slot) {
    if (auto ok = txError(); !ok) return ok;
    return Fail("bucket not found", ErrorKind::kNotFound);
  }
  if (!slot->isBucket) return Fail(Incompatible());
  std::set<uint64_t> seen;
  if (auto ok = freeBucket(slot->value, seen, 0); !ok) {
    // Some pages may already have been given to Free, so the error is recorded on the transaction,
    // where it stops further writes.
    tx_->SetError(ok.error());
    return txError();
  }
  if (auto ok = markDirty(); !ok) return ok;
  entries_.erase(entries_.find(name));
  changed_.insert(tx_->Keep(name));
  if (auto it = children_.find(name); it != children_.end()) {
    it->second->markDeleted();
    children_.erase(it);
  }
  return Ok();
}

// Cursors read the loaded map when the bucket has one (it may change under
// the cursor, so the position is kept as the current key), else the pages
// through a stack of (page, index) from the root to a leaf.

std::optional<Cursor::Entry> CursorImpl::fail(const Error& error) {
  // Clearing the stack and setting atEnd_ makes next return nothing until first or seek positions
  // the cursor again.
  bucket_->tx_->SetError(error);
  stack_.clear();
  hasCurrent_ = false;
  atEnd_ = true;
  return std::nullopt;
}

std::optional<Cursor::Entry> CursorImpl::fromMap(MapIterator it) {
  onPages_ = false;
  currentDeleted_ = false;
  if (it == bucket_->entries_.end()) {
    hasCurrent_ = false;
    atEnd_ = true;
    return std::nullopt;
  }
  hasCurrent_ = true;
  atEnd_ = false;
  current_ = it->first;
  return Cursor::Entry{it->first, it->second.isBucket ? std::string_view() : it->second.value,
                       it->second.isBucket};
}

// Pushes the path from page to a leaf onto stack_, below whatever frames are there already. With
// toFirst the key is ignored and the leftmost child is taken at each level. On failure the stack
// is left empty.
bool CursorImpl::descend(PageRef page, std::string_view key, bool toFirst) {
  while (true) {
    if (stack_.size() > static_cast<size_t>(kMaxTreeDepth)) {
      fail(Corrupt("bucket tree too deep (pages form a cycle?)"));
      return false;
    }
    if (page.flags == kLeafPage) {
      size_t index = 0;
      if (!toFirst) {
        auto found = LeafIndex(page, key);
        if (!found) {
          fail(found.error());
          return false;
        }
        index = *found;
      }
      stack_.push_back({page, index});
      return true;
    }
    size_t index = 0;
    if (!toFirst) {
      auto found = BranchIndex(page, key);
      if (!found) {
        fail(found.error());
        return false;
      }
      index = *found;
    }
    stack_.push_back({page, index});
    auto element = BranchAt(page, index);
    if (!element) {
      fail(element.error());
      return false;
    }
    auto child = NodePage(bucket_->tx_->Pages(), element->child);
    if (!child) {
      fail(child.error());
      return false;
    }
    page = *child;
  }
}

// Moves to the first element of the next leaf; false at the end (or on error).
bool CursorImpl::advanceLeaf() {
  // The finished leaf goes first, then each ancestor whose last child has been used up: with 3
  // children, index 2 pops the branch and index 1 moves on to child 2. Whenever this returns false
  // the stack is empty, both at the end and after an error.
  stack_.pop_back();
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.index + 1 < top.page.count) {
      ++top.index;
      auto element = BranchAt(top.page, top.index);
      if (!element) {
        fail(element.error());
        return false;
      }
      auto child = NodePage(bucket_->tx_->Pages(), element->child);
      if (!child) {
        fail(child.error());
        return false;
      }
      return descend(*child, {}, true);
    }
    stack_.pop_back();
  }
  return false;
}

std::optional<Cursor::Entry> CursorImpl::fromStack() {
  onPages_ = true;
  currentDeleted_ = false;
  // A seek can land past the last key of a leaf. If the first leaf holds b and f and the next
  // starts at m, seeking g gives index 2 of 2, and the answer is m. The loop also steps over empty
  // leaves.
  while (!stack_.empty() && stack_.back().index >= stack_.back().page.count) {
    if (!advanceLeaf()) break;
  }
  if (stack_.empty()) {
    hasCurrent_ = false;
    atEnd_ = true;
    return std::nullopt;
  }
  const Frame& top = stack_.back();
  auto element = LeafAt(top.page, top.index);
  if (!element) return fail(element.error());
  hasCurrent_ = true;
  atEnd_ = false;
  current_ = element->key;
  return Cursor::Entry{element->key, element->IsBucket() ? std::string_view() : element->value,
                       element->IsBucket()};
}

std::optional<Cursor::Entry> CursorImpl::first() {
  if (bucket_->deleted_) return std::nullopt;
  if (bucket_->loaded_) return fromMap(bucket_->entries_.begin());
  stack_.clear();
  auto root = bucket_->rootPage();
  if (!root) return fail(root.error());
  if (!descend(*root, {}, true)) return std::nullopt;
  return fromStack();
}

std::optional<Cursor::Entry> CursorImpl::seek(std::string_view key) {
  if (bucket_->deleted_) return std::nullopt;
  if (bucket_->loaded_) return fromMap(bucket_->entries_.lower_bound(key));
  stack_.clear();
  auto root = bucket_->rootPage();
  if (!root) return fail(root.error());
  if (!descend(*root, key, false)) return std::nullopt;
  return fromStack();
}

std::optional<Cursor::Entry> CursorImpl::next() {
  if (bucket_->deleted_ || atEnd_) return std::nullopt;
  // A cursor that has not been positioned yet starts at the first entry.
  if (!hasCurrent_) return first();
  // The bucket may have been loaded since the last step, even when the position came from pages;
  // the walk then goes on in the map from the current key.
  if (bucket_->loaded_) {
    // After a delete, lower_bound gives the entry that followed the deleted one, or the same key
    // if it was put back meanwhile. With a, c, e and c deleted, next gives e.
    auto it = currentDeleted_ ? bucket_->entries_.lower_bound(current_)
                              : bucket_->entries_.upper_bound(current_);
    return fromMap(it);
  }
  if (!onPages_ || stack_.empty()) return std::nullopt;
  ++stack_.back().index;
  return fromStack();
}

Result<void> CursorImpl::del() {
  if (!hasCurrent_) return Fail("cursor has no current entry", ErrorKind::kInvalidArgument);
  if (auto ok = bucket_->del(current_); !ok) return ok;
  // The current key is kept as the position for next; deleting does not move the cursor.
  currentDeleted_ = true;
  return Ok();
}

}  // namespace internal

namespace {
// The cast is unchecked: the Bucket must be the base of a BucketImpl, as the ones from getBucket
// and createBucket are.
internal::BucketImpl* Impl(Bucket* bucket) { return static_cast<internal::BucketImpl*>(bucket); }
const internal::BucketImpl* Impl(const Bucket* bucket) {
  return static_cast<const internal::BucketImpl*>(bucket);
}
}  // namespace

std::optional<std::string_view> Bucket::Get(std::string_view key) const {
  return Impl(this)->get(key);
}
Result<void> Bucket::Put(std::string_view key, std::string_view value) {
  return Impl(this)->put(key, value);
}
Result<void> Bucket::Delete(std::string_view key) { return Impl(this)->del(key); }
Result<uint64_t> Bucket::NextSequence() { return Impl(this)->nextSequence(); }
uint64_t Bucket::Sequence() const { return Impl(this)->sequence_; }
Bucket* Bucket::GetBucket(std::string_view name) { return Impl(this)->getBucket(name); }
Result<Bucket*> Bucket::CreateBucket(std::string_view name) {
  return Impl(this)->createBucket(name, false);
}
Result<Bucket*> Bucket::CreateBucketIfNotExists(std::string_view name) {
  return Impl(this)->createBucket(name, true);
}
Result<void> Bucket::DeleteBucket(std::string_view name) { return Impl(this)->deleteBucket(name); }
// An error recorded on the transaction is not considered, so a write can still fail when this is
// true.
bool Bucket::Writable() const { return Impl(this)->tx_->IsWritable() && !Impl(this)->deleted_; }

Cursor Bucket::NewCursor() { return Cursor(std::make_unique<internal::CursorImpl>(Impl(this))); }

Result<void> Bucket::ForEach(const std::function<Result<void>(const Cursor::Entry&)>& fn) {
  Cursor cursor = NewCursor();
  for (auto entry = cursor.First(); entry; entry = cursor.Next()) {
    if (auto ok = fn(*entry); !ok) return ok;
  }
  // The loop also ends when a read fails, so the recorded error decides whether the walk was
  // complete.
  return Impl(this)->txError();
}

Cursor::Cursor(std::unique_ptr<internal::CursorImpl> impl) : impl_(std::move(impl)) {}
// The move and destruction are defined here because unique_ptr needs the complete CursorImpl to
// delete it. A moved-from cursor holds no implementation and must be assigned to before it is used
// again.
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;
std::optional<Cursor::Entry> Cursor::First() { return impl_->first(); }
std::optional<Cursor::Entry> Cursor::Seek(std::string_view key) { return impl_->seek(key); }
std::optional<Cursor::Entry> Cursor::Next() { return impl_->next(); }
Result<void> Cursor::Delete() { return impl_->del(); }

}  // namespace tarnwick::kv
