// The embedded transactional key-value store behind "tarnwick.dat" and
// "sessions.dat": named buckets of byte keys and byte values, buckets nested
// in buckets, read transactions on snapshots and one write transaction at a
// time whose commit is atomic and durable. The on-disk layout is written down
// in docs/data-file.md.
//
// Thread safety: a DB may be used from any number of threads. Update calls
// run one at a time; View calls run beside them and beside each other and
// never block the writer. Tx, Bucket and Cursor objects belong to the
// transaction function that received them and must not leave it.
//
// Damaged files: a page that does not add up makes the transaction that met
// it fail. Lookups then answer "missing" (nullopt), and View/Update return
// the error (kind kCorrupt, message beginning "Could not") even when the
// function itself returned Ok; an Update with such an error never commits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::kv {

// Keys are 1 to kMaxKeySize bytes: a key must fit a branch page element's
// key of a page that may overflow, and a bounded key keeps one page split cheap.
inline constexpr size_t kMaxKeySize = 32768;
// Values are held in memory while a transaction writes them; bigger records
// belong in files of their own.
inline constexpr size_t kMaxValueSize = size_t{1} << 30;

struct Options {
  // Permissions of a file created by Open.
  int fileMode = 0600;
};

class Bucket;
class Cursor;
class Tx;

namespace internal {
class DBImpl;
class TxImpl;
class BucketImpl;
class CursorImpl;
}  // namespace internal

class DB {
 public:
  // Opens the data file at path, creating it (four pages, fileMode) when it
  // does not exist. Takes an exclusive lock on the file and waits, without a
  // time-out, while another process (or another DB of this process) holds it.
  // A damaged file gives an error beginning "Could not".
  static Result<std::unique_ptr<DB>> Open(const std::string& path, Options options = {});

  ~DB();  // closes the file like Close()
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Waits for open transactions to end, then releases the lock and the file.
  // Later transactions fail. Calling it twice is harmless.
  Result<void> Close();

  // Runs fn in a read transaction on a snapshot of the last commit.
  // Returns fn's error, or the transaction's error when it met a damaged page.
  Result<void> View(const std::function<Result<void>(Tx&)>& fn);

  // Runs fn in the write transaction; commits when fn returns Ok (and no
  // damaged page was met), rolls everything back otherwise. A commit is
  // durable when Update returns Ok; one that changed nothing writes nothing. REQUIRES: not called
  // from inside another Update of the same DB (it would wait for itself).
  Result<void> Update(const std::function<Result<void>(Tx&)>& fn);

  const std::string& Path() const;

 private:
  explicit DB(std::unique_ptr<internal::DBImpl> impl);
  std::unique_ptr<internal::DBImpl> impl_;
};

// A cursor walks one bucket's entries in key order (keys compared as
// unsigned bytes). Entries that name sub-buckets have isBucket set and an
// empty value. Views stay valid until the transaction ends.
class Cursor {
 public:
  struct Entry {
    std::string_view key;
    std::string_view value;
    bool isBucket = false;
  };

  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  // The first entry, or nullopt when the bucket is empty.
  std::optional<Entry> First();
  // The first entry whose key is not below key, or nullopt.
  std::optional<Entry> Seek(std::string_view key);
  // The entry after the current one, or nullopt at the end. Without a
  // current entry (no First/Seek yet) it acts like First.
  std::optional<Entry> Next();
  // Deletes the current entry (write transactions only; a sub-bucket entry
  // gives an error: use DeleteBucket). Next() then returns the entry that
  // followed it.
  Result<void> Delete();

 private:
  friend class Bucket;
  friend class Tx;
  explicit Cursor(std::unique_ptr<internal::CursorImpl> impl);
  std::unique_ptr<internal::CursorImpl> impl_;
};

// A bucket: a sorted map of keys to values or sub-buckets. Bucket pointers
// stay valid until the transaction ends; a deleted bucket answers nothing
// and refuses changes.
class Bucket {
 public:
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;

  // The value stored under key; nullopt for a missing key and for a key that
  // names a sub-bucket. The view stays valid until the transaction ends and
  // is not a copy.
  std::optional<std::string_view> Get(std::string_view key) const;
  // Stores value under key (write transactions only). Errors: empty key, key
  // over kMaxKeySize, value over kMaxValueSize, key naming a sub-bucket.
  Result<void> Put(std::string_view key, std::string_view value);
  // Removes key; a missing key is not an error, a sub-bucket key is.
  Result<void> Delete(std::string_view key);

  // The next value of the bucket's sequence: 1, 2, 3 … A committed number
  // is never handed out again; a rolled-back transaction's numbers are.
  // Write transactions only.
  Result<uint64_t> NextSequence();
  // The sequence's current value (0 for a new bucket).
  uint64_t Sequence() const;

  // Sub-buckets, as in Tx.
  Bucket* GetBucket(std::string_view name);
  Result<Bucket*> CreateBucket(std::string_view name);
  Result<Bucket*> CreateBucketIfNotExists(std::string_view name);
  Result<void> DeleteBucket(std::string_view name);

  // Calls fn for every entry in key order until it returns an error, which
  // ForEach then returns.
  Result<void> ForEach(const std::function<Result<void>(const Cursor::Entry&)>& fn);

  Cursor NewCursor();
  bool Writable() const;

 protected:
  Bucket() = default;
  ~Bucket() = default;
};

class Tx {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  // Top-level buckets. GetBucket answers nullptr when name is missing or
  // names a plain value. CreateBucket fails (kAlreadyExists) when the name
  // exists; DeleteBucket fails (kNotFound) when it does not. Names follow the
  // key rules. Changes need a write transaction.
  Bucket* GetBucket(std::string_view name);
  Result<Bucket*> CreateBucket(std::string_view name);
  Result<Bucket*> CreateBucketIfNotExists(std::string_view name);
  Result<void> DeleteBucket(std::string_view name);

  // Calls fn for every top-level bucket in name order.
  Result<void> ForEach(const std::function<Result<void>(std::string_view name, Bucket&)>& fn);
  // A cursor over the names of the top-level buckets.
  Cursor NewCursor();

  bool Writable() const;
  // The id of the commit this transaction reads (a write transaction
  // commits as ID() + 1).
  uint64_t ID() const;
  // The first damaged page this transaction met, if any.
  std::optional<Error> Err() const;

 protected:
  Tx() = default;
  ~Tx() = default;
};

}  // namespace tarnwick::kv
