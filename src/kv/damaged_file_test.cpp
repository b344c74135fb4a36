// Files damaged in one field each: opening them, reading everything in them
// and writing to them must give an error beginning "Could not", never a
// crash, a hang or a huge allocation. The checker must name a problem.
#include <filesystem>
#include <functional>

#include "base/format.h"
#include "kv/db.h"
#include "testing/kv_test_util.h"

namespace tarnwick::kv {
namespace {

using internal::Load32;
using internal::Load64;
using testing::TempDir;

// Raw offsets below are computed with this size, so the files under test must use 4096-byte pages
// or the edits would land in the wrong places.
constexpr uint64_t kPage = 4096;

// Reads every bucket and value reachable from tx, recursively.
Result<void> ReadAll(Bucket& bucket, int depth) {
  Cursor cursor = bucket.NewCursor();
  for (auto entry = cursor.First(); entry; entry = cursor.Next()) {
    // Looks the key up again from the bucket, so that the search path runs over the damage as well
    // as the cursor. The value itself does not matter.
    if (!entry->isBucket) {
      (void)bucket.Get(entry->key);
      continue;
    }
    Bucket* child = bucket.GetBucket(entry->key);
    // The depth limit ends the recursion when damage makes buckets lead back into each other. A
    // null child is skipped without an error here, so a failure has to show in what ForEach or
    // View returns.
    if (child != nullptr && depth < 10) {
      if (auto ok = ReadAll(*child, depth + 1); !ok) return ok;
    }
  }
  return Ok();
}

Result<void> ReadEverything(DB& db) {
  return db.View([](Tx& tx) -> Result<void> {
    return tx.ForEach([](std::string_view, Bucket& bucket) { return ReadAll(bucket, 0); });
  });
}

// Raw edits of a closed file.
struct RawFile {
  std::string path;

  // Here at is a byte offset within the page: U64(3, 16) reads the 8 bytes from 3 * 4096 + 16 =
  // 12304.
  uint64_t U64(uint64_t page, uint64_t at) const {
    std::string b = testing::ReadBytes(path, page * kPage + at, 8);
    return Load64(reinterpret_cast<const uint8_t*>(b.data()));
  }
  uint32_t U32(uint64_t page, uint64_t at) const {
    std::string b = testing::ReadBytes(path, page * kPage + at, 4);
    return Load32(reinterpret_cast<const uint8_t*>(b.data()));
  }
  // Writes the bytes as they lie in memory, so the edits read back correctly only where the host
  // order is the one Load64 uses.
  void Set64(uint64_t page, uint64_t at, uint64_t v) const {
    testing::WriteBytes(path, page * kPage + at,
                        std::string_view(reinterpret_cast<const char*>(&v), 8));
  }
  void Set32(uint64_t page, uint64_t at, uint32_t v) const {
    testing::WriteBytes(path, page * kPage + at,
                        std::string_view(reinterpret_cast<const char*>(&v), 4));
  }
  void Set16(uint64_t page, uint64_t at, uint16_t v) const {
    testing::WriteBytes(path, page * kPage + at,
                        std::string_view(reinterpret_cast<const char*>(&v), 2));
  }
  // Both meta pages, edited and re-checksummed.
  void EditMetas(const std::function<void(internal::Meta&)>& edit) const {
    // Both copies get the same edit, so the engine cannot fall back to an intact one. The fresh
    // checksum makes the edited field itself the only thing left to object to.
    for (int i = 0; i < 2; ++i) {
      internal::Meta meta = testing::ReadMetaPage(path, i);
      edit(meta);
      testing::WriteMetaPage(path, i, meta);
    }
  }
  internal::Meta Current() const {
    internal::Meta a = testing::ReadMetaPage(path, 0);
    internal::Meta b = testing::ReadMetaPage(path, 1);
    // The meta with the higher txid is the one in force.
    return a.txid > b.txid ? a : b;
  }
  // Offset in its page of leaf element i's value, on page id.
  uint64_t LeafValueAt(uint64_t page, int i) const {
    // Elements are 16 bytes each and follow a 16-byte header. The field at +4 is the data position
    // counted from the element itself, the one at +8 the key size, and the value follows the key.
    // Element 1 starts at 32; with position 40 and key size 5 its value is at 77.
    uint64_t element = 16 + 16 * static_cast<uint64_t>(i);
    return element + U32(page, element + 4) + U32(page, element + 8);
  }
};

// The file every case starts from: the root bucket's leaf holds "big" (its
// own pages, a branch root) then "small" (inline).
void MakeBaseFile(const std::string& path) {
  auto db = DB::Open(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Update([](Tx& tx) -> Result<void> {
    auto big = tx.CreateBucket("big");
    if (!big) return Fail(big.error());
    // Each entry takes 7 key bytes, 40 value bytes and a 16-byte element, so 400 of them need
    // about 25,200 bytes. That is several leaves, which gives the bucket the branch root that the
    // branch cases edit.
    for (int i = 0; i < 400; ++i) {
      if (auto ok = (*big)->Put(Format("key%04d", i), std::string(40, 'v')); !ok) return ok;
    }
    // Larger than two pages, so its leaf must have overflow pages. The key sorts after "key0399",
    // which puts it in the last leaf, where the leaf overflow case looks for it.
    if (auto ok = (*big)->Put("overflow", std::string(9000, 'o')); !ok) return ok;
    auto small = tx.CreateBucket("small");
    if (!small) return Fail(small.error());
    return (*small)->Put("k", "v");
  }));
  // Closed before any damage is done, since the raw edits go straight to the file and the checker
  // waits for the lock of an open DB.
  ASSERT_TRUE((*db)->Close());
}

// Each case damages a fresh base file, then runs the checker, an open, a full read and a write on
// it. In the page header the edits use offset 0 for the id, 8 for the kind, 10 for the element
// count and 12 for the overflow.
TEST(DamagedFileTest, ErrorsNotCrashes) {
  struct Case {
    const char* name;
    std::function<void(const RawFile&)> damage;
    bool engineNotices = true;  // false: harmless to the engine, only the checker objects
  } cases[] = {
      {"bad magic in both metas", [](const RawFile& f) { f.Set32(0, 16, 1), f.Set32(1, 16, 1); }},
      {"bad checksum in both metas",
       [](const RawFile& f) { f.Set64(0, 16 + 56, 1), f.Set64(1, 16 + 56, 1); }},
      {"odd page size", [](const RawFile& f) { f.EditMetas([](auto& m) { m.pageSize = 3000; }); }},
      {"huge page size",
       [](const RawFile& f) { f.EditMetas([](auto& m) { m.pageSize = 1u << 31; }); }},
      {"high-water past the file",
       [](const RawFile& f) { f.EditMetas([](auto& m) { m.highWater = 1u << 30; }); }},
      {"root on a meta page", [](const RawFile& f) { f.EditMetas([](auto& m) { m.root = 1; }); }},
      {"root past the file",
       [](const RawFile& f) { f.EditMetas([](auto& m) { m.root = m.highWater; }); }},
      {"free list on a leaf",
       [](const RawFile& f) { f.EditMetas([](auto& m) { m.freeList = m.root; }); }},
      {"free list count escape huge",
       [](const RawFile& f) {
         uint64_t id = f.Current().freeList;
         // Count 0xFFFF sends the reader to the first slot for the real count. There it finds 2^60
         // ids, or 2^63 bytes, which must be refused before memory is reserved for them.
         f.Set16(id, 10, 0xFFFF);
         f.Set64(id, 16, uint64_t{1} << 60);
       }},
      {"free list id past the file",
       [](const RawFile& f) {
         uint64_t id = f.Current().freeList;
         // A count of 1 is well formed, so only the range of the id itself, 1,048,576, can give
         // the damage away.
         f.Set16(id, 10, 1);
         f.Set64(id, 16, 1u << 20);
       }},
      {"free list overflow past the file",
       [](const RawFile& f) { f.Set32(f.Current().freeList, 12, 0xFFFFFFFF); }},
      {"root page of unknown kind", [](const RawFile& f) { f.Set16(f.Current().root, 8, 0x08); }},
      {"root page wrong id", [](const RawFile& f) { f.Set64(f.Current().root, 0, 12345); }},
      {"root page too many elements",
       [](const RawFile& f) { f.Set16(f.Current().root, 10, 0xFFFF); }},
      {"root element position past the page",
       [](const RawFile& f) { f.Set32(f.Current().root, 16 + 4, 0x7FFFFFFF); }},
      {"root element key size past the page",
       [](const RawFile& f) { f.Set32(f.Current().root, 16 + 8, 0xFFFFFFFF); }},
      {"root element value size past the page",
       [](const RawFile& f) { f.Set32(f.Current().root, 16 + 12, 0xFFFFFFFF); }},
      {"bucket value too short", [](const RawFile& f) { f.Set32(f.Current().root, 16 + 12, 8); }},
      {"bucket root past the file",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         // A bucket value begins with its root page id, so overwriting the first 8 bytes of
         // element 0's value redirects "big".
         f.Set64(root, f.LeafValueAt(root, 0), 999999);
       }},
      {"bucket root on the free list",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         // Unlike the case above, this id is inside the file and names an intact page, but one of
         // the wrong kind.
         f.Set64(root, f.LeafValueAt(root, 0), f.Current().freeList);
       }},
      {"branch child past the file",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         uint64_t big = f.U64(root, f.LeafValueAt(root, 0));
         // Branch elements also start at 16 and keep the child id at +8, so 16 + 8 is the first
         // child and 16 + 16 + 8 the second.
         f.Set64(big, 16 + 8, 999999);
       }},
      {"branch child is the branch itself (cycle)",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         uint64_t big = f.U64(root, f.LeafValueAt(root, 0));
         // The second child is changed and the first left intact, so a walk passes good pages
         // before it meets the cycle.
         f.Set64(big, 16 + 16 + 8, big);
       }},
      {"branch child is the first child again",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         uint64_t big = f.U64(root, f.LeafValueAt(root, 0));
         // There is no cycle here and the page is a valid leaf. What is wrong is that it is
         // reached twice, so its keys come round again.
         f.Set64(big, 16 + 16 + 8, f.U64(big, 16 + 8));
       }},
      {"empty branch page",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         f.Set16(f.U64(root, f.LeafValueAt(root, 0)), 10, 0);
       }},
      {"leaf overflow past the file",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         uint64_t big = f.U64(root, f.LeafValueAt(root, 0));
         // The 32-bit read at 10 covers the count and half of the overflow field, hence the mask.
         // With n children the last child id is at 16 + 16 * (n - 1) + 8, the same as 16 + 16 * n
         // - 8: for n = 3 both give 56.
         uint64_t last = f.U64(big, 16 + 16 * (f.U32(big, 10) & 0xFFFF) - 8);
         f.Set32(last, 12, 0x7FFFFFFF);
       }},
      {"inline bucket image of a branch",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         // The inline page image starts 16 bytes into the bucket value and has an ordinary page
         // header, so its kind is at +16 + 8 and its count at +16 + 10.
         f.Set16(root, f.LeafValueAt(root, 1) + 16 + 8, internal::kBranchPage);
       }},
      {"inline bucket with too many elements",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         f.Set16(root, f.LeafValueAt(root, 1) + 16 + 10, 500);
       }},
      // Found by the fuzz target: freeing an inline bucket followed its
      // header's id and overflow and queued four billion pages.
      {"inline bucket header names pages",
       [](const RawFile& f) {
         uint64_t root = f.Current().root;
         // Sets the id and overflow of the inline header, which checkBucket requires to be zero.
         // The elements stay intact, so reads and writes may succeed.
         f.Set64(root, f.LeafValueAt(root, 1) + 16, 5);
         f.Set32(root, f.LeafValueAt(root, 1) + 16 + 12, 0xFFFFFFF0);
       },
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Join("damaged.dat");
    // The path is shared by all cases; without the removal, opening it would pick up the previous
    // case's damaged file.
    std::filesystem::remove(path);
    MakeBaseFile(path);
    c.damage(RawFile{path});

    // Has to run before the DB is opened, because the checker would wait for the lock that an open
    // DB holds.
    auto report = CheckFile(path);
    EXPECT_TRUE(!report || !report->Ok()) << "the checker found nothing";

    auto db = DB::Open(path);
    // Refusing to open is a full pass, provided the message has the right beginning.
    if (!db) {
      EXPECT_TRUE(db.error().Message().starts_with("Could not")) << db.error().Message();
      continue;
    }
    auto read = ReadEverything(**db);
    // Runs even if the read failed, as some damage shows only on one of the two paths. Putting a
    // key changes "big" through its branch, and deleting "small" makes the engine free an inline
    // bucket.
    auto write = (*db)->Update([](Tx& tx) -> Result<void> {
      Bucket* big = tx.GetBucket("big");
      if (big == nullptr) return Fail("no bucket");
      if (auto ok = big->Put("key0001", "changed"); !ok) return ok;
      return tx.DeleteBucket("small");
    });
    if (c.engineNotices) {
      EXPECT_TRUE(!read || !write) << "damage went unnoticed";
    }
    for (const auto* result : {&read, &write}) {
      // Only corruption errors are held to the wording; the callback's own "no bucket" does not
      // begin that way.
      if (!*result && result->error().Kind() == ErrorKind::kCorrupt) {
        EXPECT_TRUE(result->error().Message().starts_with("Could not"))
            << result->error().Message();
      }
    }
    ASSERT_TRUE((*db)->Close());
  }
}

// The free-list page format: ids after the header, and from 65,535 ids on
// the count 0xFFFF with the real count in the first slot.
TEST(FreeListTest, CountEscapeRoundTrips) {
  // The sizes sit on both sides of the escape: 65534 is the last count stored directly, since
  // 65535 is 0xFFFF, the marker itself.
  for (size_t count :
       {size_t{0}, size_t{1}, size_t{65534}, size_t{65535}, size_t{65536}, size_t{70000}}) {
    SCOPED_TRACE(count);
    size_t bytes = internal::FreeListBytes(count);
    // Rounds up, so 4097 bytes take 2 pages. Even an empty list needs its header and thus one
    // page, which keeps pages - 1 below from wrapping.
    uint64_t pages = (bytes + kPage - 1) / kPage;
    // Pages 0 and 1 are left for the metas, the list starts at 2 and the free ids follow it, so
    // the highest id is just below this mark.
    uint64_t highWater = 2 + pages + count;
    // Only the free-list pages are read; the ids above them need no memory.
    std::vector<uint8_t> file((2 + pages) * kPage);
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < count; ++i) ids.push_back(2 + pages + i);
    internal::WriteFreeList(file.data() + 2 * kPage, 2, static_cast<uint32_t>(pages - 1), ids);
    EXPECT_EQ(internal::Load16(file.data() + 2 * kPage + 10), count >= 65535 ? 0xFFFF : count);
    internal::PageSource source(file.data(), highWater, kPage);
    auto read = internal::ReadFreeList(source, 2);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(*read, ids);
  }
}

// A file whose free list holds 70,000 ids (built by hand as a sparse file)
// opens, commits and reopens with every id still free.
TEST(FreeListTest, LongFreeListSurvivesCommits) {
  TempDir dir;
  std::string path = dir.Join("long.dat");
  {
    auto db = DB::Open(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Close());
  }
  // The layout built here: metas at 0 and 1, the old free-list page at 2, page 3 still in use,
  // free pages 4 to 70003, and the new list from 70004 on.
  constexpr uint64_t kFree = 70000;
  const uint64_t listPages = (internal::FreeListBytes(kFree) + kPage - 1) / kPage;
  const uint64_t listId = 4 + kFree;
  const uint64_t highWater = listId + listPages;
  std::vector<uint64_t> ids;
  for (uint64_t id = 4; id < listId; ++id) ids.push_back(id);
  ids.push_back(2);  // the old free-list page
  // Page 2 was appended last, and the list must be ascending.
  std::sort(ids.begin(), ids.end());
  std::string list(listPages * kPage, '\0');
  internal::WriteFreeList(reinterpret_cast<uint8_t*>(list.data()), listId,
                          static_cast<uint32_t>(listPages - 1), ids);
  testing::WriteBytes(path, listId * kPage, list);  // extends the file, leaving a hole
  internal::Meta meta = testing::ReadMetaPage(path, 0);
  // Must be higher than the txid on page 1 for this meta to be the current one. The three commits
  // below then reach 2 + 3 = 5.
  meta.txid = 2;
  meta.freeList = listId;
  meta.highWater = highWater;
  testing::WriteMetaPage(path, 0, meta);
  auto before = testing::ExpectSound(path);
  EXPECT_EQ(before.freePages, kFree + 1);

  auto db = DB::Open(path);
  ASSERT_TRUE(db) << db.error().Message();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE((*db)->Update([&](Tx& tx) -> Result<void> {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b) return Fail(b.error());
      // A 5000-byte value does not fit one page, so these commits need runs of adjacent pages from
      // the long list.
      return (*b)->Put(Format("k%d", i), std::string(5000, 'x'));
    }));
  }
  ASSERT_TRUE((*db)->Close());
  auto after = testing::ExpectSound(path);
  EXPECT_EQ(after.pages, highWater);  // nothing grew: pages came from the free list
  // Still above the limit, so the final list must use the escaped count that the header checks
  // below look for.
  EXPECT_GT(after.freePages, 65535u);
  internal::Meta current = testing::ReadMetaPage(path, 1);
  EXPECT_EQ(current.txid, 5u);
  // The 16-byte page header plus the first slot, which holds the real count.
  std::string header = testing::ReadBytes(path, current.freeList * kPage, 24);
  EXPECT_EQ(internal::Load16(reinterpret_cast<const uint8_t*>(header.data()) + 10), 0xFFFF);
  EXPECT_EQ(internal::Load64(reinterpret_cast<const uint8_t*>(header.data()) + 16),
            after.freePages);
}

}  // namespace
}  // namespace tarnwick::kv
