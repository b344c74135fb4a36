/*
 * Runs the store against a real file in a temporary directory and checks both the API's answers
 * and the bytes left on disk. The shared fixture opens a fresh database before a test body starts.
 * A typical test changes data in Update, reads it back in View, then closes the database so that
 * ExpectSound can examine the file and report its page, key and bucket counts. Closing comes
 * before that check, and a test that wants to go on must call Reopen first. The later tests add a
 * damaged meta page, a second thread and a second process.
 */
#include "kv/db.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <thread>

#include "base/format.h"
#include "testing/kv_test_util.h"

namespace tarnwick::kv {
namespace {

using testing::ExpectSound;
using testing::TempDir;

// EXPECT_TRUE records a failed open but lets the test run on, so the caller gets null and has to
// check for it, as Reopen does.
std::unique_ptr<DB> MustOpen(const std::string& path) {
  auto db = DB::Open(path);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().Message());
  return db ? std::move(*db) : nullptr;
}

// Zero padding makes byte order equal numeric order: Key(7) is "key000007" and sorts before
// Key(10), "key000010". Tests that compare a cursor's position with a counter depend on this.
std::string Key(int i) { return Format("key%06d", i); }

// Collects a bucket's entries in cursor order ("name/" marks sub-buckets).
std::vector<std::string> Keys(Bucket& bucket) {
  std::vector<std::string> out;
  Cursor cursor = bucket.NewCursor();
  for (auto e = cursor.First(); e; e = cursor.Next())
    out.push_back(std::string(e->key) + (e->isBucket ? "/" : ""));
  return out;
}

// Members are built in declaration order and destroyed in reverse. path_ needs dir_ to exist
// first, and db_ goes away before the directory that holds its file.
class DBTest : public ::testing::Test {
 protected:
  // Works with or without an open database, because Close leaves db_ null. The old handle is
  // closed first, so what the new one shows has come from the file.
  void Reopen() {
    if (db_) {
      ASSERT_TRUE(db_->Close());
    }
    db_ = MustOpen(path_);
    ASSERT_NE(db_, nullptr);
  }
  // Needs an open database: db_ is dereferenced without a check and is null afterwards, so two
  // calls in a row without a Reopen between them would crash.
  void Close() {
    ASSERT_TRUE(db_->Close());
    db_.reset();
  }
  void SetUp() override { Reopen(); }

  TempDir dir_;
  std::string path_ = dir_.Join("test.dat");
  std::unique_ptr<DB> db_;
};

TEST_F(DBTest, NewFileHasFourPagesAndMode0600) {
  Close();
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4 * 4096);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The two meta pages start with transaction ids 0 and 1, so the first commit is transaction 2.
  // NewerMetaWithBadChecksumFallsBack counts on that numbering.
  for (int i = 0; i < 2; ++i) {
    internal::Meta meta = testing::ReadMetaPage(path_, i);
    EXPECT_EQ(meta.txid, static_cast<uint64_t>(i));
    EXPECT_EQ(meta.root, 3u);
    EXPECT_EQ(meta.freeList, 2u);
    EXPECT_EQ(meta.highWater, 4u);
    EXPECT_EQ(meta.pageSize, 4096u);
  }
  auto report = ExpectSound(path_);
  EXPECT_EQ(report.pages, 4u);
  // All four pages are in use: 0 and 1 hold the metas, 2 the free list and 3 the root, which
  // leaves none to be free.
  EXPECT_EQ(report.freePages, 0u);
}

TEST_F(DBTest, PutGetDeleteSurviveReopen) {
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    auto bucket = tx.CreateBucket("settings");
    if (!bucket) return Fail(bucket.error());
    if (auto ok = (*bucket)->Put("admin.port", "1714"); !ok) return ok;
    if (auto ok = (*bucket)->Put("page.size", "100"); !ok) return ok;
    return (*bucket)->Put("gone", "soon");
  }));
  // The delete runs in its own transaction so that it removes a committed key and not one still
  // pending in the same Update.
  ASSERT_TRUE(
      db_->Update([](Tx& tx) -> Result<void> { return tx.GetBucket("settings")->Delete("gone"); }));
  Reopen();
  ASSERT_TRUE(db_->View([](Tx& tx) -> Result<void> {
    Bucket* bucket = tx.GetBucket("settings");
    EXPECT_NE(bucket, nullptr);
    if (bucket == nullptr) return Ok();
    EXPECT_EQ(bucket->Get("admin.port"), "1714");
    EXPECT_EQ(bucket->Get("page.size"), "100");
    EXPECT_EQ(bucket->Get("gone"), std::nullopt);
    EXPECT_EQ(bucket->Get("missing"), std::nullopt);
    // A missing bucket is reported as a null pointer, not as an error, so callers have to test the
    // pointer.
    EXPECT_EQ(tx.GetBucket("other"), nullptr);
    EXPECT_FALSE(tx.Writable());
    return Ok();
  }));
  Close();
  ExpectSound(path_);
}

TEST_F(DBTest, FailedUpdateRollsBack) {
  ASSERT_TRUE(
      db_->Update([](Tx& tx) -> Result<void> { return (*tx.CreateBucket("b"))->Put("k", "old"); }));
  // Both changes are expected to succeed inside the transaction. The returned Fail alone causes
  // the rollback, and its message must reach the caller of Update unchanged.
  auto result = db_->Update([](Tx& tx) -> Result<void> {
    EXPECT_TRUE(tx.GetBucket("b")->Put("k", "new"));
    EXPECT_TRUE(tx.CreateBucket("c"));
    return Fail("stop");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "stop");
  ASSERT_TRUE(db_->View([](Tx& tx) -> Result<void> {
    EXPECT_EQ(tx.GetBucket("b")->Get("k"), "old");
    EXPECT_EQ(tx.GetBucket("c"), nullptr);
    return Ok();
  }));
  Close();
  ExpectSound(path_);
}

TEST_F(DBTest, RejectsBadCalls) {
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    auto b = tx.CreateBucket("b");
    if (!b) return Fail(b.error());
    if (auto ok = (*b)->CreateBucket("sub"); !ok) return Fail(ok.error());
    return (*b)->Put("plain", "v");
  }));
  // One byte past the limit must fail, while a key of exactly kMaxKeySize bytes must be stored at
  // the end of the test. Together they pin the boundary from both sides.
  std::string longKey(kMaxKeySize + 1, 'k');
  std::string maxKey(kMaxKeySize, 'k');
  const char big = 0;
  // A row holds a call that must fail and the kind of error it must give. The lambdas look the
  // bucket up again because a Bucket pointer belongs to the transaction it came from.
  struct Case {
    const char* name;
    std::function<Result<void>(Tx&)> call;
    ErrorKind kind;
  } cases[] = {
      {"empty key", [](Tx& tx) { return tx.GetBucket("b")->Put("", "v"); },
       ErrorKind::kInvalidArgument},
      {"key too large", [&](Tx& tx) { return tx.GetBucket("b")->Put(longKey, "v"); },
       ErrorKind::kInvalidArgument},
      {"value too large",
       [&](Tx& tx) {
         return tx.GetBucket("b")->Put("k", std::string_view(&big, kMaxValueSize + 1));
       },
       ErrorKind::kInvalidArgument},
      {"put over sub-bucket", [](Tx& tx) { return tx.GetBucket("b")->Put("sub", "v"); },
       ErrorKind::kInvalidArgument},
      {"delete sub-bucket as key", [](Tx& tx) { return tx.GetBucket("b")->Delete("sub"); },
       ErrorKind::kInvalidArgument},
      {"bucket over plain key",
       [](Tx& tx) -> Result<void> {
         auto r = tx.GetBucket("b")->CreateBucket("plain");
         return r ? Ok() : Fail(r.error());
       },
       ErrorKind::kInvalidArgument},
      {"bucket exists",
       [](Tx& tx) -> Result<void> {
         auto r = tx.CreateBucket("b");
         return r ? Ok() : Fail(r.error());
       },
       ErrorKind::kAlreadyExists},
      {"delete missing bucket", [](Tx& tx) { return tx.DeleteBucket("nope"); },
       ErrorKind::kNotFound},
      {"delete plain key as bucket",
       [](Tx& tx) { return tx.GetBucket("b")->DeleteBucket("plain"); },
       ErrorKind::kInvalidArgument},
  };
  for (const auto& c : cases) {
    // Each case gets an Update of its own, so a refused call also fails its transaction and cannot
    // affect the next row.
    auto result = db_->Update(c.call);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().Kind(), c.kind) << c.name << ": " << result.error().Message();
  }
  // Read transactions refuse every change.
  ASSERT_TRUE(db_->View([&](Tx& tx) -> Result<void> {
    EXPECT_FALSE(tx.GetBucket("b")->Put("k", "v"));
    EXPECT_FALSE(tx.GetBucket("b")->NextSequence());
    EXPECT_FALSE(tx.CreateBucket("x"));
    EXPECT_FALSE(tx.DeleteBucket("b"));
    EXPECT_FALSE(tx.GetBucket("b")->NewCursor().Delete());
    return Ok();
  }));
  // The largest key works, and nothing of the failed calls stuck.
  ASSERT_TRUE(db_->Update([&](Tx& tx) { return tx.GetBucket("b")->Put(maxKey, "v"); }));
  ASSERT_TRUE(db_->View([&](Tx& tx) -> Result<void> {
    EXPECT_EQ(tx.GetBucket("b")->Get(maxKey), "v");
    // Besides proving that no refused call left an entry behind, this fixes the order: the run of
    // 'k' bytes sorts before "plain", and "plain" before "sub".
    EXPECT_EQ(Keys(*tx.GetBucket("b")), (std::vector<std::string>{maxKey, "plain", "sub/"}));
    return Ok();
  }));
  Close();
  ExpectSound(path_);
}

// A bucket starts inline in its parent's leaf, moves to pages of its own
// when its image passes a quarter page, and back when it shrinks.
TEST_F(DBTest, BucketMovesFromInlineToPagesAndBack) {
  // Returns total and inline bucket counts as read from the file. It closes and reopens the
  // database, so it must be called between transactions, and no Bucket pointer survives it.
  auto counts = [&]() {
    Close();
    auto report = ExpectSound(path_);
    Reopen();
    return std::pair(report.buckets, report.inlineBuckets);
  };
  ASSERT_TRUE(
      db_->Update([](Tx& tx) -> Result<void> { return (*tx.CreateBucket("b"))->Put("k0", "v"); }));
  EXPECT_EQ(counts(), std::pair(uint64_t{1}, uint64_t{1}));
  // 16-byte header + per entry 16-byte element + 6-byte key + 20-byte value:
  // 24 entries pass 1024 bytes.
  for (int i = 1; i < 30; ++i) {
    ASSERT_TRUE(db_->Update(
        [&](Tx& tx) { return tx.GetBucket("b")->Put(Format("k%04d", i), std::string(20, 'v')); }));
  }
  // The image would now take 16 + 19 + 29 * 41 = 1224 bytes: the header, then 16 + 2 + 1 for "k0",
  // then 16 + 5 + 20 for each of the 29 added entries. That is over 1024, so the bucket has left
  // its parent's leaf.
  EXPECT_EQ(counts(), std::pair(uint64_t{1}, uint64_t{0}));
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    Cursor c = tx.GetBucket("b")->NewCursor();
    // Deletes while iterating. Next after Delete must move to the following entry without skipping
    // one, which the key list checked below would reveal.
    for (auto e = c.Seek("k0005"); e; e = c.Next()) {
      if (auto ok = c.Delete(); !ok) return ok;
    }
    return Ok();
  }));
  // Five entries remain, for an image of 16 + 19 + 4 * 41 = 199 bytes, well under the limit, so
  // the bucket is inline again.
  EXPECT_EQ(counts(), std::pair(uint64_t{1}, uint64_t{1}));
  ASSERT_TRUE(db_->View([](Tx& tx) -> Result<void> {
    EXPECT_EQ(Keys(*tx.GetBucket("b")),
              (std::vector<std::string>{"k0", "k0001", "k0002", "k0003", "k0004"}));
    return Ok();
  }));
  // A bucket with a sub-bucket never stays inline.
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    auto sub = tx.GetBucket("b")->CreateBucket("sub");
    return sub ? Ok() : Fail(sub.error());
  }));
  // Of the two buckets the new empty "sub" is the inline one. Its parent is small enough to be
  // inline too but has to use pages.
  EXPECT_EQ(counts(), std::pair(uint64_t{2}, uint64_t{1}));
}

TEST_F(DBTest, ThousandsOfKeysMakeBranchPagesAndScanInOrder) {
  static constexpr int kKeys = 5000;
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    auto b = tx.CreateBucket("many");
    if (!b) return Fail(b.error());
    // Insert out of order; the cursor must still walk in order.
    for (int i = 0; i < kKeys; ++i) {
      // 7919 shares no factor with 5000, so the products visit each key number exactly once in
      // scattered order: 0, 2919, 838 and so on.
      int k = (i * 7919) % kKeys;
      if (auto ok = (*b)->Put(Key(k), Format("value %d", k)); !ok) return ok;
    }
    return Ok();
  }));
  Close();
  auto report = ExpectSound(path_);
  EXPECT_GT(report.branchPages, 0u);
  EXPECT_GE(report.depth, 2);  // branch → leaves
  EXPECT_EQ(report.keys, static_cast<uint64_t>(kKeys));
  Reopen();
  ASSERT_TRUE(db_->View([](Tx& tx) -> Result<void> {
    Bucket* b = tx.GetBucket("many");
    Cursor c = b->NewCursor();
    int n = 0;
    // n counts entries and also predicts the key, so a skipped, repeated or misplaced entry shows
    // up as a mismatch from that point on.
    for (auto e = c.First(); e; e = c.Next(), ++n) {
      EXPECT_EQ(e->key, Key(n));
      EXPECT_EQ(e->value, Format("value %d", n));
    }
    EXPECT_EQ(n, kKeys);
    // Point lookups descend by key instead of walking, so they are sampled separately from the
    // scan.
    for (int i = 0; i < kKeys; i += 97) EXPECT_EQ(b->Get(Key(i)), Format("value %d", i)) << i;
    return Ok();
  }));
  // Delete every other key across many commits; the free list takes the old pages.
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(db_->Update([&](Tx& tx) -> Result<void> {
      // Round r deletes the numbers ending in digit r, 500 per commit. Five rounds remove 2500
      // keys and leave the 2500 that end in 5 to 9.
      for (int i = round; i < kKeys; i += 10) {
        if (auto ok = tx.GetBucket("many")->Delete(Key(i)); !ok) return ok;
      }
      return Ok();
    }));
  }
  Close();
  report = ExpectSound(path_);
  EXPECT_EQ(report.keys, static_cast<uint64_t>(kKeys / 2));
  EXPECT_GT(report.freePages, 0u);
}

// Commits keep committed leaves whose key range did not change and repack
// the rest; random changes across many commits must leave exactly what a
// plain map holds.
TEST_F(DBTest, RandomChangesMatchAModel) {
  std::map<std::string, std::string> model;
  // The fixed seed makes a failure repeat with the same sequence of operations.
  std::mt19937 random(7);
  auto randomKey = [&] { return Format("k%05d", static_cast<int>(random() % 6000)); };
  for (int commit = 0; commit < 40; ++commit) {
    SCOPED_TRACE(commit);
    // The first commit fills the bucket with 3000 operations. Later ones make 1 to 60 changes, few
    // enough that many leaves stay untouched and the path that keeps them is exercised.
    int ops = commit == 0 ? 3000 : 1 + static_cast<int>(random() % 60);
    ASSERT_TRUE(db_->Update([&](Tx& tx) -> Result<void> {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b) return Fail(b.error());
      for (int i = 0; i < ops; ++i) {
        std::string key = randomKey();
        // About a third of the operations are deletes, and the key may well be absent. Deleting a
        // missing key must therefore succeed, just as model.erase does nothing.
        if (random() % 3 == 0) {
          model.erase(key);
          if (auto ok = (*b)->Delete(key); !ok) return ok;
        } else {
          // About one put in fifty has 5000 to 9999 bytes, more than a 4096-byte page, so overflow
          // pages come and go during the run. The others have 0 to 199 bytes, which includes empty
          // values.
          size_t size = random() % 50 == 0 ? 5000 + random() % 5000 : random() % 200;
          std::string value(size, static_cast<char>('a' + random() % 26));
          model[key] = value;
          if (auto ok = (*b)->Put(key, value); !ok) return ok;
        }
      }
      return Ok();
    }));
    ASSERT_TRUE(db_->View([&](Tx& tx) -> Result<void> {
      Cursor c = tx.GetBucket("b")->NewCursor();
      auto want = model.begin();
      for (auto e = c.First(); e; e = c.Next(), ++want) {
        // Leaves before want is dereferenced at the end of the map. Surplus entries are caught
        // here and missing ones by the check after the loop.
        if (want == model.end()) return Fail("more entries than the model");
        EXPECT_EQ(e->key, want->first);
        EXPECT_EQ(e->value, want->second) << want->first;
      }
      EXPECT_TRUE(want == model.end());
      return Ok();
    }));
  }
  Close();
  auto report = ExpectSound(path_);
  EXPECT_EQ(report.keys, model.size());
  EXPECT_GT(report.branchPages, 0u);
}

// Seek finds the first key at or after the one given, in unsigned byte order. The table covers the
// empty key, exact hits, gaps and a position past the last entry.
TEST_F(DBTest, CursorSeeks) {
  using namespace std::string_literals;
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    auto b = tx.CreateBucket("b");
    if (!b) return Fail(b.error());
    for (const char* k : {"b", "d", "d\x01", "f", "\xff"}) {
      if (auto ok = (*b)->Put(k, std::string("=") + k); !ok) return ok;
    }
    return Ok();
  }));
  // "d\0" sorts after "d" but before "d\x01", so it must land on the latter. "\xff\0" is longer
  // than the last key and sorts after it, so nothing is found.
  struct Case {
    std::string seek;
    std::optional<std::string> want;
  } cases[] = {
      {"", "b"},         {"a", "b"}, {"b", "b"},       {"c", "d"},       {"d", "d"},
      {"d\0"s, "d\x01"}, {"e", "f"}, {"\x80", "\xff"}, {"\xff", "\xff"}, {"\xff\0"s, std::nullopt},
  };
  // Both the page walk (read transaction) and the loaded map (after a change
  // in a write transaction) must agree.
  for (bool loaded : {false, true}) {
    auto check = [&](Tx& tx) -> Result<void> {
      Bucket* b = tx.GetBucket("b");
      // Putting and deleting "zz" leaves the contents as they were but makes the bucket switch to
      // its loaded form, so the same table of answers applies.
      if (loaded) {
        if (auto ok = b->Put("zz", "x"); !ok) return ok;
        if (auto ok = b->Delete("zz"); !ok) return ok;
      }
      for (const auto& c : cases) {
        // A new cursor per case keeps one seek from depending on the position left by the one
        // before.
        Cursor cursor = b->NewCursor();
        auto got = cursor.Seek(c.seek);
        EXPECT_EQ(got ? std::optional<std::string>(got->key) : std::nullopt, c.want)
            << "seek " << ::testing::PrintToString(c.seek) << " loaded " << loaded;
        if (got) {
          EXPECT_EQ(got->value, "=" + *c.want);
        }
      }
      Cursor cursor = b->NewCursor();
      EXPECT_EQ(cursor.Next()->key, "b");  // Next without a position starts at the first entry
      cursor.Seek("f");
      EXPECT_EQ(cursor.Next()->key, "\xff");
      // Running off the end is a position of its own: a second Next must stay there and not start
      // over at the first entry as it does on a new cursor.
      EXPECT_EQ(cursor.Next(), std::nullopt);
      EXPECT_EQ(cursor.Next(), std::nullopt);
      return Ok();
    };
    if (loaded) {
      ASSERT_TRUE(db_->Update(check));
    } else {
      ASSERT_TRUE(db_->View(check));
    }
  }
}

TEST_F(DBTest, NestedBucketsAndSequences) {
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    auto a = tx.CreateBucket("a");
    if (!a) return Fail(a.error());
    auto b = (*a)->CreateBucket("b");
    if (!b) return Fail(b.error());
    auto c = (*b)->CreateBucket("c");
    if (!c) return Fail(c.error());
    if (auto ok = (*c)->Put("deep", "value"); !ok) return ok;
    if (auto ok = (*a)->Put("k", "v"); !ok) return ok;
    for (uint64_t want = 1; want <= 3; ++want) {
      // Sequence numbers start at 1, so value_or(0) turns an error into a number that can never
      // match.
      auto seq = (*b)->NextSequence();
      EXPECT_EQ(seq.value_or(0), want);
    }
    return Ok();
  }));
  // A rolled-back transaction's numbers come again; committed ones never.
  (void)db_->Update([](Tx& tx) -> Result<void> {
    EXPECT_EQ(tx.GetBucket("a")->GetBucket("b")->NextSequence().value_or(0), 4u);
    return Fail("roll back");
  });
  // Reopening makes sure that the sequence value 3 and the nested buckets are read from the file
  // and not from memory.
  Reopen();
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    Bucket* b = tx.GetBucket("a")->GetBucket("b");
    EXPECT_EQ(b->Sequence(), 3u);
    EXPECT_EQ(b->NextSequence().value_or(0), 4u);
    EXPECT_EQ(b->GetBucket("c")->Get("deep"), "value");
    EXPECT_EQ(Keys(*tx.GetBucket("a")), (std::vector<std::string>{"b/", "k"}));
    EXPECT_EQ(tx.GetBucket("a")->Get("b"), std::nullopt);  // a sub-bucket is not a value
    return Ok();
  }));
  // Many entries in the innermost bucket, then delete the middle bucket: all
  // its pages must come back as free.
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    Bucket* c = tx.GetBucket("a")->GetBucket("b")->GetBucket("c");
    // An entry takes 16 + 9 + 100 = 125 bytes, so 500 of them need 62500 bytes, more than fifteen
    // 4096-byte pages. The final check, which wants over 10 more free pages, rests on this.
    for (int i = 0; i < 500; ++i) {
      if (auto ok = c->Put(Key(i), std::string(100, 'x')); !ok) return ok;
    }
    return Ok();
  }));
  Close();
  auto before = ExpectSound(path_);
  EXPECT_EQ(before.buckets, 3u);
  Reopen();
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    // The pointer is taken before the delete on purpose. Within the transaction it must stay
    // usable as a dead bucket that finds nothing and refuses writes.
    Bucket* b = tx.GetBucket("a")->GetBucket("b");
    if (auto ok = tx.GetBucket("a")->DeleteBucket("b"); !ok) return ok;
    EXPECT_EQ(b->Get("anything"), std::nullopt);
    EXPECT_FALSE(b->Put("x", "y"));
    EXPECT_EQ(tx.GetBucket("a")->GetBucket("b"), nullptr);
    return Ok();
  }));
  Close();
  auto after = ExpectSound(path_);
  EXPECT_EQ(after.buckets, 1u);
  EXPECT_GT(after.freePages, before.freePages + 10);
}

TEST_F(DBTest, OverflowValues) {
  // 4000 bytes still fit one page with their key and headers, 16 + 16 + 5 + 4000 = 4037. 4097 is
  // already longer than a page, and the rest need ever longer runs.
  std::vector<size_t> sizes = {4000, 4097, 10000, 100000, 3 * 1024 * 1024};
  auto value = [](size_t size) {
    std::string v(size, '\0');
    // The byte depends on both position and size, so values of different sizes get different
    // patterns. Moving by 4096 bytes shifts the letter by 18, so pages read back in the wrong
    // order would be noticed.
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<char>('a' + (i * 31 + size) % 26);
    return v;
  };
  ASSERT_TRUE(db_->Update([&](Tx& tx) -> Result<void> {
    auto b = tx.CreateBucket("big");
    if (!b) return Fail(b.error());
    for (size_t size : sizes) {
      if (auto ok = (*b)->Put(Format("v%d", size), value(size)); !ok) return ok;
    }
    return Ok();
  }));
  Close();
  auto report = ExpectSound(path_);
  // The 3 MiB value alone spans 768 pages of 4096 bytes, and the smaller values must add to that.
  EXPECT_GT(report.overflowPages, 3u * 1024 * 1024 / 4096);
  Reopen();
  ASSERT_TRUE(db_->View([&](Tx& tx) -> Result<void> {
    for (size_t size : sizes)
      EXPECT_EQ(tx.GetBucket("big")->Get(Format("v%d", size)), value(size)) << size;
    return Ok();
  }));
  // Shrinking them frees runs of pages that later big values reuse.
  ASSERT_TRUE(db_->Update([&](Tx& tx) -> Result<void> {
    for (size_t size : sizes) {
      if (auto ok = tx.GetBucket("big")->Put(Format("v%d", size), "small"); !ok) return ok;
    }
    return Ok();
  }));
  // This count comes from the report made before the values were shrunk, so it is the size the
  // file had at its fullest.
  uint64_t pages = report.pages;
  ASSERT_TRUE(
      db_->Update([&](Tx& tx) { return tx.GetBucket("big")->Put("again", value(1024 * 1024)); }));
  Close();
  report = ExpectSound(path_);
  // Appending 1 MiB at the end of the file would add more than 256 pages. A margin of 4 passes
  // only if the new value goes into the freed run.
  EXPECT_LE(report.pages, pages + 4);
}

// A commit of transaction t writes meta page t mod 2; if that page is torn,
// the file opens from the other one.
TEST_F(DBTest, NewerMetaWithBadChecksumFallsBack) {
  ASSERT_TRUE(
      db_->Update([](Tx& tx) -> Result<void> { return (*tx.CreateBucket("b"))->Put("k", "tx2"); }));
  ASSERT_TRUE(
      db_->Update([](Tx& tx) -> Result<void> { return tx.GetBucket("b")->Put("k", "tx3"); }));
  Close();
  // Two commits on a new file are transactions 2 and 3. Number 3 is odd and so sits in meta page
  // 1, which is the page to damage.
  EXPECT_EQ(testing::ReadMetaPage(path_, 1).txid, 3u);
  // Flip a byte of the checksum of meta page 1.
  std::string byte = testing::ReadBytes(path_, 4096 + 16 + 56, 1);
  byte[0] = static_cast<char>(byte[0] ^ 0x5a);
  testing::WriteBytes(path_, 4096 + 16 + 56, byte);
  // CheckFile is called directly because a problem is expected here. It must report exactly one
  // and still settle on transaction 2.
  auto report = CheckFile(path_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->txid, 2u);
  ASSERT_EQ(report->problems.size(), 1u) << testing::Describe(*report);
  EXPECT_NE(report->problems[0].find("checksum"), std::string::npos) << report->problems[0];
  Reopen();
  ASSERT_TRUE(db_->View([](Tx& tx) -> Result<void> {
    // A read transaction carries the id of the meta it opened from, so 2 proves that the older
    // page was chosen.
    EXPECT_EQ(tx.ID(), 2u);
    EXPECT_EQ(tx.GetBucket("b")->Get("k"), "tx2");
    return Ok();
  }));
  // The next commit (3 again) rewrites the damaged page.
  ASSERT_TRUE(
      db_->Update([](Tx& tx) -> Result<void> { return tx.GetBucket("b")->Put("k", "tx3 again"); }));
  Close();
  EXPECT_EQ(ExpectSound(path_).txid, 3u);
}

// Pages a commit frees stay untouched while a read transaction that can see
// them is open, and a reader never blocks the writer.
TEST_F(DBTest, ReaderKeepsItsSnapshotWhileWriterCommits) {
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Result<void> {
    auto b = tx.CreateBucket("b");
    if (!b) return Fail(b.error());
    for (int i = 0; i < 200; ++i) {
      if (auto ok = (*b)->Put(Key(i), std::string(100, 'a')); !ok) return ok;
    }
    return Ok();
  }));
  std::mutex mu;
  std::condition_variable cv;
  // The stage goes from 0 to 1 when the reader holds its view and to 2 when the writer has
  // finished. It is read and changed under mu, so neither side can miss a notification.
  int stage = 0;
  std::thread reader([&] {
    ASSERT_TRUE(db_->View([&](Tx& tx) -> Result<void> {
      Bucket* b = tx.GetBucket("b");
      // The view is not copied into a string. Comparing it after the writer's commits shows
      // whether the bytes it refers to have been overwritten.
      std::string_view view = *b->Get(Key(7));
      {
        std::unique_lock lock(mu);
        stage = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return stage == 2; });
      }
      EXPECT_EQ(view, std::string(100, 'a'));
      EXPECT_EQ(Keys(*b).size(), 200u);
      return Ok();
    }));
  });
  {
    // Waits until the reader's transaction is open. Otherwise the commits could come first and the
    // reader would see their data.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stage == 1; });
  }
  // Twenty commits rewrite all 200 values, starting with 'b' so that none equals the reader's 'a'.
  // They have to finish while the reader is still waiting, so a writer that waited for readers
  // would hang here.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(db_->Update([&](Tx& tx) -> Result<void> {
      for (int i = 0; i < 200; ++i) {
        if (auto ok =
                tx.GetBucket("b")->Put(Key(i), std::string(100, static_cast<char>('b' + round)));
            !ok) {
          return ok;
        }
      }
      return Ok();
    }));
  }
  {
    std::lock_guard lock(mu);
    stage = 2;
    cv.notify_all();
  }
  reader.join();
  ASSERT_TRUE(db_->View([](Tx& tx) -> Result<void> {
    // The last round is 19, so the final letter is 'b' + 19, which is 'u'.
    EXPECT_EQ(tx.GetBucket("b")->Get(Key(7)), std::string(100, 'b' + 19));
    return Ok();
  }));
  Close();
  ExpectSound(path_);
}

TEST_F(DBTest, CloseWaitsForOpenTransactions) {
  std::atomic<bool> inside = false;
  std::atomic<bool> finished = false;
  std::thread reader([&] {
    (void)db_->View([&](Tx&) -> Result<void> {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
      return Ok();
    });
  });
  while (!inside) std::this_thread::yield();
  // Calls db_->Close directly, since the fixture's Close would also reset db_, which is still
  // needed for the View below.
  ASSERT_TRUE(db_->Close());
  // The flag is set just before the transaction ends, after a 100 ms sleep. Seeing it here means
  // that Close did not return early.
  EXPECT_TRUE(finished);
  reader.join();
  auto later = db_->View([](Tx&) { return Ok(); });
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Message().starts_with("Could not")) << later.error().Message();
}

// A second process opening the file waits until the first one closes it.
TEST_F(DBTest, SecondProcessWaitsForTheLock) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child tries to open the file while the parent still has it open, then reports one byte:
  // 'o' for opened or 'e' for an error. _exit skips destructors, so the child's copy of the
  // fixture is never torn down.
  if (child == 0) {
    close(fds[0]);
    auto db = DB::Open(path_);
    char c = db ? 'o' : 'e';
    (void)!write(fds[1], &c, 1);
    if (db) (void)(*db)->Close();
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early ends the pipe and read returns 0
  // instead of blocking.
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  // A result of 0 means that 300 ms passed with neither a byte nor a hang-up, so the child is
  // still waiting in Open.
  EXPECT_EQ(poll(&p, 1, 300), 0) << "the second open did not wait";
  Close();
  // The limit of ten seconds turns an open that never gets the lock into a test failure instead of
  // a hang.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'o');
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
}  // namespace tarnwick::kv
