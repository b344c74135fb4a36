// Internals of the data file store: the open file and its snapshots (DBImpl),
// transactions (TxImpl), buckets (BucketImpl) and cursors (CursorImpl).
//
// How a write works. A write transaction never touches committed pages.
// Reads go to the memory-mapped file; the first change to a bucket loads its
// entries into a sorted map of views (keys and values still point into the
// map of the file, new ones into the transaction's arena) and marks the
// bucket and its ancestors dirty. Commit writes every dirty bucket afresh:
// its entries are packed into new leaf and branch pages on ids taken from the
// free list (or past the high-water mark), its old pages are freed, and a
// bucket without sub-buckets whose leaf image fits a quarter page is stored
// inline in its parent instead. Then the free list is written, the data is
// flushed, the meta page of the new transaction id is written and flushed.
// Rewriting a whole bucket costs time proportional to its size; the buckets
// of this service are small, and the simple engine is easy to trust.
//
// Freed pages stay "pending" under the id of the commit that freed them
// until no read transaction that could still see them is open.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kv/db.h"
#include "kv/page.h"

namespace tarnwick::kv::internal {

// A read-only shared map of the file. Transactions keep the map they started
// with alive, so growing the file never moves pages under a reader.
class Mapping {
 public:
  static Result<std::shared_ptr<Mapping>> Create(int fd, size_t size);
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  Mapping(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

class TxImpl;

class DBImpl {
 public:
  ~DBImpl();
  static Result<std::unique_ptr<DBImpl>> Open(const std::string& path, const Options& options);
  Result<void> Close();
  Result<void> View(const std::function<Result<void>(Tx&)>& fn);
  Result<void> Update(const std::function<Result<void>(Tx&)>& fn);
  const std::string& Path() const { return path_; }

  // What a transaction starts from.
  struct Snapshot {
    Meta meta;
    std::shared_ptr<Mapping> mapping;
    uint32_t freeListOverflow = 0;
  };

  // For a write transaction's commit.
  struct CommitPlan {
    Meta meta;                                            // the new meta
    std::vector<std::pair<uint64_t, std::string>> pages;  // id → image
    std::vector<uint64_t> free;                           // free ids after the commit
    std::vector<uint64_t> freed;                          // ids this commit freed
    uint32_t freeListOverflow = 0;
  };
  // Free ids that a write transaction may allocate, and every id that is
  // free or pending (what the on-disk free list lists).
  std::vector<uint64_t> FreeForWriter() const;     // REQUIRES: writeMutex_ held
  std::vector<uint64_t> PendingForWriter() const;  // REQUIRES: writeMutex_ held
  Result<void> Write(const CommitPlan& plan);      // REQUIRES: writeMutex_ held

 private:
  DBImpl() = default;
  Result<void> initialize();
  Result<void> load();
  Result<Snapshot> begin(bool writable);
  void end(uint64_t txid, bool writable);
  void releasePending();  // REQUIRES: mutex_ held

  std::string path_;
  int fd_ = -1;

  // Serialises write transactions; held for the whole of Update.
  std::mutex writeMutex_;
  // Written only while writeMutex_ is held, read by the writer only.
  std::vector<uint64_t> free_;
  std::map<uint64_t, std::vector<uint64_t>> pending_;  // commit txid → ids it freed
  bool broken_ = false;  // a commit failed half-way; the file must be reopened

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  Snapshot current_;                 // guarded by mutex_
  std::multiset<uint64_t> readers_;  // txids of open read transactions, guarded by mutex_
  int open_ = 0;                     // open transactions, guarded by mutex_
  bool closed_ = false;              // guarded by mutex_
};

class BucketImpl;

// A committed page of a bucket tree that a commit rewrites or keeps.
struct OldPage {
  uint64_t id;
  uint32_t overflow;
  std::string_view firstKey;  // leaves
  uint16_t count;
};

// An element of a page being written: a leaf entry or a branch's child.
struct TreeElement {
  std::string_view key;
  std::string_view value;  // leaf: the value
  uint32_t flags = 0;      // leaf: element flags
  uint64_t child = 0;      // branch: child page id
};

class TxImpl final : public Tx {
 public:
  TxImpl(DBImpl* db, DBImpl::Snapshot snapshot, bool writable);
  ~TxImpl();

  const PageSource& Pages() const { return pages_; }
  uint32_t PageSize() const { return snapshot_.meta.pageSize; }
  bool IsWritable() const { return writable_; }
  uint64_t Txid() const { return snapshot_.meta.txid; }
  BucketImpl* Root() { return root_; }

  // Records the first damaged page met; the transaction then fails.
  void SetError(const Error& error);
  const std::optional<Error>& Error_() const { return error_; }
  // A copy of bytes that lives as long as the transaction.
  std::string_view Keep(std::string_view bytes);
  std::string_view Keep(std::string&& bytes);
  BucketImpl* NewBucket(BucketImpl* parent, std::string_view name, uint64_t root, uint64_t sequence,
                        std::string_view inlineImage);
  void Free(uint64_t id, uint32_t overflow);

  Result<void> Commit();

 private:
  friend class BucketImpl;
  Result<std::string_view> spill(BucketImpl* bucket);
  uint64_t writeTree(BucketImpl* bucket, const std::vector<OldPage>& oldLeaves);
  void packPages(std::span<const TreeElement> elements, bool leaf,
                 std::vector<TreeElement>& parents);
  uint64_t allocate(uint64_t count);

  DBImpl* db_;
  DBImpl::Snapshot snapshot_;
  PageSource pages_;
  bool writable_;
  std::optional<Error> error_;
  std::deque<std::string> arena_;
  std::vector<std::unique_ptr<BucketImpl>> buckets_;
  BucketImpl* root_ = nullptr;

  // Commit state.
  std::vector<uint64_t> freed_;
  std::vector<uint64_t> free_;
  uint64_t highWater_ = 0;
  std::vector<std::pair<uint64_t, std::string>> written_;
};

// Where an entry of a loaded bucket points: its value bytes, or for a
// sub-bucket its bucket value (header and inline image) as last committed.
struct Slot {
  std::string_view value;
  bool isBucket = false;
};

class BucketImpl final : public Bucket {
 public:
  using MapIterator = std::map<std::string_view, Slot, std::less<>>::const_iterator;
  BucketImpl(TxImpl* tx, BucketImpl* parent, std::string_view name, uint64_t root,
             uint64_t sequence, std::string_view inlineImage)
      : tx_(tx),
        parent_(parent),
        name_(name),
        root_(root),
        sequence_(sequence),
        inline_(inlineImage) {}

  // Bucket's operations.
  std::optional<std::string_view> get(std::string_view key) const;
  Result<void> put(std::string_view key, std::string_view value);
  Result<void> del(std::string_view key);
  Result<uint64_t> nextSequence();
  BucketImpl* getBucket(std::string_view name);
  Result<Bucket*> createBucket(std::string_view name, bool mayExist);
  Result<void> deleteBucket(std::string_view name);

  // The entry for key as stored: in the loaded map or in the pages. nullopt
  // when absent (or on a damaged page, recorded on the transaction).
  std::optional<Slot> find(std::string_view key) const;
  // Loads every entry into the map (once) so that it can change.
  Result<void> load();
  // Marks this bucket's entries, and each ancestor's, as to be rewritten.
  Result<void> markDirty();
  // The root page, or for an inline bucket its leaf image.
  Result<PageRef> rootPage() const;
  // The committed pages of this bucket's tree (not its sub-buckets'),
  // leaves in key order.
  Result<void> collectPages(std::vector<OldPage>& branches, std::vector<OldPage>& leaves) const;
  // Frees every committed page of the bucket stored as value, sub-buckets
  // included.
  Result<void> freeBucket(std::string_view value, std::set<uint64_t>& seen, int depth);
  void markDeleted();
  Result<void> txError() const;

  Result<void> checkWritable() const;

  TxImpl* tx_;
  BucketImpl* parent_;
  std::string_view name_;
  uint64_t root_;
  uint64_t sequence_;
  std::string_view inline_;
  bool deleted_ = false;
  bool loaded_ = false;
  bool dirty_ = false;          // entries to be rewritten
  bool sequenceDirty_ = false;  // only the header changes
  std::map<std::string_view, Slot, std::less<>> entries_;
  // Keys put, deleted or re-pointed since loading: a committed leaf whose
  // key range holds none of them is kept as it is.
  std::set<std::string_view, std::less<>> changed_;
  std::map<std::string_view, BucketImpl*, std::less<>> children_;  // opened sub-buckets
};

class CursorImpl {
 public:
  explicit CursorImpl(BucketImpl* bucket) : bucket_(bucket) {}
  std::optional<Cursor::Entry> first();
  std::optional<Cursor::Entry> seek(std::string_view key);
  std::optional<Cursor::Entry> next();
  Result<void> del();

 private:
  struct Frame {
    PageRef page;
    size_t index;
  };
  using MapIterator = std::map<std::string_view, Slot, std::less<>>::const_iterator;
  std::optional<Cursor::Entry> fromMap(MapIterator it);
  std::optional<Cursor::Entry> fromStack();
  bool descend(PageRef page, std::string_view key, bool toFirst);
  bool advanceLeaf();
  std::optional<Cursor::Entry> fail(const Error& error);

  BucketImpl* bucket_;
  std::vector<Frame> stack_;
  bool onPages_ = false;  // stack_ is in use (the bucket was not loaded)
  bool hasCurrent_ = false;
  bool atEnd_ = false;
  bool currentDeleted_ = false;
  std::string_view current_;
};

// A branch or leaf page of a bucket tree.
Result<PageRef> NodePage(const PageSource& pages, uint64_t id);
// Walks the committed pages of a bucket tree from its root page in key
// order, calling fn for each branch or leaf page. A page met twice (seen is
// shared across calls that must not overlap) or a tree deeper than
// kMaxTreeDepth is an error, so damaged files cannot loop or explode.
Result<void> WalkPages(const PageSource& pages, const PageRef& root, std::set<uint64_t>& seen,
                       const std::function<Result<void>(const PageRef&)>& fn);

}  // namespace tarnwick::kv::internal
