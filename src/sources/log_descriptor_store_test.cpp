/*
 * Runs the store against a real data file in a temporary folder. The fixture opens log manager,
 * database and store in that order and can close and reopen the last two, which shows what
 * survives on disk. Tests save and look up through the store, and reach beneath it with Raw and
 * PutRaw to inspect sealed bytes or plant records the store would not write itself. The last two
 * tests put the replacement of the set under load, one with reader threads beside a writer, the
 * other by killing a child process during its saves.
 */
#include "sources/log_descriptor_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "encoding/value_writer.h"
#include "kv/check.h"
#include "kv/db.h"
#include "logging/manager.h"
#include "sources/aes.h"

namespace tarnwick::sources {
namespace {

namespace fs = std::filesystem;

// Must equal the name in the store's own unnamed namespace, which tests cannot reach; with another
// spelling Raw finds no key.
constexpr std::string_view kRecordKeyName = "tarnwick/logDescriptorStore/key1";

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  std::istringstream in{std::string(hex)};
  std::string byte;
  while (in >> byte) out += static_cast<char>(std::stoi(byte, nullptr, 16));
  return out;
}

// The store's key layout spelled out a second time: 300, which is 0x012C, gives 2C 01 00 00.
// Keeping it apart from the store's loop lets a changed byte order show up.
std::string IdKey(LogId id) {
  return {char(id & 0xFF), char((id >> 8) & 0xFF), char((id >> 16) & 0xFF), char(id >> 24)};
}

LogDescriptor Source(std::string path, LogId id = 0, bool isNew = false) {
  LogDescriptor d;
  d.id = id;
  d.path = std::move(path);
  d.isNew = isNew;
  return d;
}

// A set of n sources whose paths all start with tag, to tell sets apart.
LogDescriptors Set(const std::string& tag, int n) {
  LogDescriptors list;
  for (int i = 0; i < n; ++i) {
    LogDescriptor d = Source(Format("/%s/%d.log", tag, i));
    d.protocol = LogProtocol::kSsh;
    d.server = "srv";
    d.port = 22;
    d.user = "bob";
    d.password = "s3cret-pw";
    list.push_back(d);
  }
  return list;
}

// "A" or "B" when every source of list belongs to one complete set of n, "?"
// otherwise.
std::string WhichSet(const LogDescriptors& list, int n) {
  if (static_cast<int>(list.size()) != n) return "?";
  for (const std::string tag : {"A", "B"}) {
    bool all = true;
    for (const LogDescriptor& d : list) all = all && d.path.starts_with("/" + tag + "/");
    if (all) return tag;
  }
  return "?";
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sources_store_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto manager = logging::Manager::NewFile(dir_ + "/tarnwick.log", {{"db", "DB"}});
    ASSERT_TRUE(manager);
    manager_ = *std::move(manager);
    Open();
  }
  // The store borrows the database and the logger, so it goes first. db_ is null if opening
  // failed, and a test may already have closed the database itself, hence the ignored result.
  void TearDown() override {
    store_.reset();
    if (db_) (void)db_->Close();
    (void)manager_->Close();
    fs::remove_all(dir_);
  }

  void Open() {
    auto db = kv::DB::Open(DataPath());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *std::move(db);
    auto store = NewLogDescriptorStore(*db_, *manager_->ForCategory("db"));
    ASSERT_TRUE(store) << store.error().Message();
    store_ = *std::move(store);
  }
  // Until Open is called again the helpers that use db_ or store_ must not be called, as both are
  // null.
  void Close() {
    store_.reset();
    ASSERT_TRUE(db_->Close());
    db_.reset();
  }

  std::string DataPath() const { return dir_ + "/tarnwick.dat"; }

  // The raw value of a bucket entry; nullopt when missing.
  std::optional<std::string> Raw(std::string_view bucket, std::string_view key) {
    std::optional<std::string> out;
    EXPECT_TRUE(db_->View([&](kv::Tx& tx) -> Result<void> {
      if (kv::Bucket* b = tx.GetBucket(bucket)) {
        if (auto v = b->Get(key)) out = std::string(*v);
      }
      return Ok();
    }));
    return out;
  }
  // Goes around the store, whose cache does not hear of it: a record that GetDescriptor has
  // already returned would still be answered from memory. The tests therefore plant records under
  // ids not looked up before.
  void PutRaw(std::string_view bucket, std::string_view key, std::string_view value) {
    ASSERT_TRUE(db_->Update([&](kv::Tx& tx) -> Result<void> {
      auto b = tx.CreateBucketIfNotExists(bucket);
      if (!b) return Fail(b.error());
      return (*b)->Put(key, value);
    }));
  }

  // GetDescriptors reads the data file each time and does not consult the cache, so this shows
  // what is stored.
  LogDescriptors All() {
    LogDescriptors out;
    Result<void> ok = store_->GetDescriptors(out);
    EXPECT_TRUE(ok) << ok.error().Message();
    return out;
  }

  std::string LogText() {
    std::ifstream in(dir_ + "/tarnwick.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::unique_ptr<logging::Manager> manager_;
  std::unique_ptr<kv::DB> db_;
  std::unique_ptr<LogDescriptorStore> store_;
};

TEST_F(StoreTest, FreshFileGetsOneKeyThatStays) {
  const std::optional<std::string> key = Raw("m", kRecordKeyName);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  int entries = 0;
  ASSERT_TRUE(db_->View([&](kv::Tx& tx) -> Result<void> {
    EXPECT_TRUE(tx.GetBucket("logDescriptors") != nullptr);
    return tx.GetBucket("m")->ForEach([&](const kv::Cursor::Entry&) {
      ++entries;
      return Ok();
    });
  }));
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(All().empty());

  ASSERT_TRUE(store_->SetDescriptors({Source("/a.log")}));
  Close();
  Open();
  EXPECT_EQ(Raw("m", kRecordKeyName), key);
  EXPECT_EQ(All().size(), 1u);
}

TEST_F(StoreTest, RefusesAKeyOfTheWrongSize) {
  // SetUp has already stored a proper key. Opening the database without a store lets the bad one
  // be planted before the next store loads it.
  Close();
  auto db = kv::DB::Open(DataPath());
  ASSERT_TRUE(db);
  db_ = *std::move(db);
  PutRaw("m", kRecordKeyName, "short");
  auto store = NewLogDescriptorStore(*db_, *manager_->ForCategory("db"));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(), "Could not init store: record key has 5 bytes, want 32");
}

TEST_F(StoreTest, IdsComeFromTheSequenceAndAreNeverReused) {
  struct Step {
    LogDescriptors save;
    std::vector<std::pair<LogId, bool>> want;  // id and isNew, in key order
  };
  // Step 3 drops id 3, yet step 4 gives /d the number 4; step 5 empties the set, and /e still gets
  // 5. Sources saved with an id keep the isNew they bring, while those with id 0 come back new
  // although Source made them false.
  const Step kSteps[] = {
      {{Source("/a"), Source("/b")}, {{1, true}, {2, true}}},
      {{Source("/a", 1, false), Source("/b", 2, true), Source("/c")},
       {{1, false}, {2, true}, {3, true}}},
      {{Source("/b", 2, false)}, {{2, false}}},
      {{Source("/b", 2, false), Source("/d")}, {{2, false}, {4, true}}},
      {{}, {}},
      {{Source("/e")}, {{5, true}}},
  };
  int step = 0;
  for (const Step& s : kSteps) {
    ++step;
    const LogDescriptors sent = s.save;
    ASSERT_TRUE(store_->SetDescriptors(s.save)) << "step " << step;
    EXPECT_EQ(s.save, sent) << "the caller's list changed, step " << step;
    const LogDescriptors got = All();
    ASSERT_EQ(got.size(), s.want.size()) << "step " << step;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, s.want[i].first) << "step " << step << " #" << i;
      EXPECT_EQ(got[i].isNew, s.want[i].second) << "step " << step << " #" << i;
    }
  }
}

TEST_F(StoreTest, ListsInKeyByteOrder) {
  // It takes 256 sources before the second key byte changes and byte order parts from number
  // order.
  ASSERT_TRUE(store_->SetDescriptors(Set("A", 300)));
  const LogDescriptors got = All();
  ASSERT_EQ(got.size(), 300u);
  // Little-endian keys: 256 (00 01 00 00) first, then 1, 257, 2, 258 …
  EXPECT_EQ(got[0].id, 256u);
  EXPECT_EQ(got[1].id, 1u);
  EXPECT_EQ(got[2].id, 257u);
  EXPECT_EQ(got[3].id, 2u);
  // Its key is FF 00 00 00, which sorts after 2C 01 00 00, the key of the highest id, 300.
  EXPECT_EQ(got.back().id, 255u);
}

// The inner stream of a local source with id 1, path C:\a.log, new; and the
// outer stream that carries it (type id 65, no name).
constexpr std::string_view kWorkedInner =
    "03 06 00 01  03 06 00 00  0B 0C 00 08 43 3A 5C 61 2E 6C 6F 67  03 0C 00 00"
    "  03 04 00 00  03 0C 00 00  03 0C 00 00  03 02 00 01";
// 0x28 is 40, the length of kWorkedInner, and 0x2C is 44, the same 40 with the four bytes FF 82 00
// 28 before them. Both must follow a change to the inner stream.
constexpr std::string_view kWorkedOuterHead = "0A FF 81 05 01 02 FF 82 00 00 00  2C FF 82 00 28";

TEST_F(StoreTest, RecordsAreSealedStreamsOfTheFixedLayout) {
  const LogDescriptor worked = Source("C:\\a.log", 1, true);
  ASSERT_TRUE(store_->SetDescriptors({Source("C:\\a.log")}));
  const std::string key = *Raw("m", kRecordKeyName);
  const std::optional<std::string> sealed = Raw("logDescriptors", IdKey(1));
  ASSERT_TRUE(sealed);

  const std::string want = FromHex(kWorkedOuterHead) + FromHex(kWorkedInner);
  Result<std::string> plain = DecryptAes(key, *sealed);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(Hex(*plain), Hex(want));
  // Sealing adds the nonce and the tag but no padding: 16 head bytes and 40 inner ones make 56,
  // stored as 84.
  EXPECT_EQ(sealed->size(), want.size() + 12 + 16);

  // Storing the same record again seals it with a fresh nonce.
  ASSERT_TRUE(store_->SetDescriptors({worked}));
  const std::optional<std::string> again = Raw("logDescriptors", IdKey(1));
  EXPECT_NE(again, sealed);
  EXPECT_EQ(Hex(*DecryptAes(key, *again)), Hex(want));
  EXPECT_EQ(store_->GetDescriptor(1).value(), worked);
}

TEST_F(StoreTest, PasswordsNeverReachTheFileInClear) {
  ASSERT_TRUE(store_->SetDescriptors(Set("A", 20)));
  Close();
  std::ifstream in(DataPath(), std::ios::binary);
  const std::string file(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(file.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(file.find("/A/1.log"), std::string::npos);
  Open();
}

TEST_F(StoreTest, ReadsPlainRecordsOfOlderVersions) {
  PutRaw("logDescriptors", IdKey(7), FromHex(kWorkedOuterHead) + FromHex(kWorkedInner));
  auto got = store_->GetDescriptor(7);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  // The record's own id is what counts, not the key.
  EXPECT_EQ(**got, Source("C:\\a.log", 1, true));
  EXPECT_EQ(All().size(), 1u);
}

// Only a value that reads as a whole plain record is one of an older
// version; anything else that does not open is damaged and an error.
TEST_F(StoreTest, ARecordThatDoesNotOpenIsAnErrorNotPlainText) {
  const std::string plain = FromHex(kWorkedOuterHead) + FromHex(kWorkedInner);
  ASSERT_TRUE(store_->SetDescriptors({Source("C:\\a.log")}));
  std::string sealed = *Raw("logDescriptors", IdKey(1));
  std::string flipped = sealed;
  // Byte 20 lies behind the 12-byte nonce, in the cipher text, so it is the tag check that must
  // catch the change.
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  Result<std::string> otherKey = NewAesKey();
  ASSERT_TRUE(otherKey);
  Result<std::string> foreign = EncryptAes(*otherKey, plain);
  ASSERT_TRUE(foreign);
  const std::pair<std::string, std::string> cases[] = {
      {"a plain record with a tag after it", plain + std::string(16, '\x5a')},
      {"a plain record cut short", plain.substr(0, plain.size() - 1)},
      {"a sealed record with one bit changed", flipped},
      {"a record sealed under another key", *foreign},
  };
  LogId id = 10;
  for (const auto& [name, value] : cases) {
    PutRaw("logDescriptors", IdKey(id), value);
    auto got = store_->GetDescriptor(id);
    ASSERT_FALSE(got) << name;
    // The fallback to a plain record fails as well in these cases, but the store returns the error
    // from the first attempt, so the message is the same for the four of them.
    EXPECT_EQ(got.error().Message(), "message authentication failed") << name;
    ++id;
  }
  EXPECT_NE(LogText().find("Could not decode logDescriptor: message authentication failed"),
            std::string::npos);
}

TEST_F(StoreTest, AbsentIdsAreNoError) {
  for (LogId id : {0u, 1u, 99u, 4294967295u}) {
    auto got = store_->GetDescriptor(id);
    ASSERT_TRUE(got) << id;
    EXPECT_FALSE(got->has_value()) << id;
  }
  // Id 0 is answered without the data file: it still answers once the file
  // is closed, while a real lookup fails.
  ASSERT_TRUE(db_->Close());
  auto zero = store_->GetDescriptor(0);
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->has_value());
  // The earlier lookup of id 1 found nothing, and absent ids are not cached, so this one has to go
  // to the closed file.
  EXPECT_FALSE(store_->GetDescriptor(1));
}

TEST_F(StoreTest, DamagedRecordsAreReportedButDoNotBlockSaving) {
  ASSERT_TRUE(store_->SetDescriptors({Source("/a"), Source("/b")}));
  PutRaw("logDescriptors", IdKey(3), "abc");  // shorter than a nonce

  auto one = store_->GetDescriptor(3);
  ASSERT_FALSE(one);
  LogDescriptors partial;
  ASSERT_FALSE(store_->GetDescriptors(partial));
  ASSERT_EQ(partial.size(), 2u);
  EXPECT_EQ(partial[1].path, "/b");
  EXPECT_FALSE(store_->SetNewFlag(3, false));
  EXPECT_NE(LogText().find("Could not decode logDescriptor: "), std::string::npos) << LogText();

  // A new save replaces the damaged record too.
  ASSERT_TRUE(store_->SetDescriptors({Source("/b", 2, false), Source("/c")}));
  // Deletion goes by key without decoding, so the damaged entry is gone. PutRaw did not advance
  // the sequence, which stood at 2, and /c gets 3.
  const LogDescriptors got = All();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 2u);
  EXPECT_EQ(got[1].id, 3u);  // the damaged record's key, now a sound record
  EXPECT_EQ(got[1].path, "/c");
}

TEST_F(StoreTest, SetNewFlag) {
  LogDescriptors list = Set("A", 2);
  ASSERT_TRUE(store_->SetDescriptors(list));
  const std::optional<std::string> before = Raw("logDescriptors", IdKey(1));

  ASSERT_TRUE(store_->SetNewFlag(42, false));  // not stored: nothing changes
  EXPECT_EQ(All().size(), 2u);
  // Sealing draws a new nonce each time, so equal bytes mean the record was not written again.
  EXPECT_EQ(Raw("logDescriptors", IdKey(1)), before);

  ASSERT_TRUE(store_->SetNewFlag(1, false));
  const LogDescriptors got = All();
  LogDescriptor want = list[0];
  // The caller's list still has id 0, so the assigned number is filled in before the whole records
  // are compared; any other changed field would show.
  want.id = 1;
  want.isNew = false;
  EXPECT_EQ(got[0], want);
  EXPECT_TRUE(got[1].isNew);
  EXPECT_NE(Raw("logDescriptors", IdKey(1)), before);
}

// Lookups are answered from memory after the first: every change must show
// in the next one.
TEST_F(StoreTest, LookupsFollowEveryChange) {
  ASSERT_TRUE(store_->SetDescriptors({Source("/a")}));
  // Puts id 1 into the cache; the lookups below would return this copy if a change failed to drop
  // it.
  auto first = store_->GetDescriptor(1);
  ASSERT_TRUE(first && first->has_value());
  EXPECT_TRUE((*first)->isNew);

  ASSERT_TRUE(store_->SetNewFlag(1, false));
  auto cleared = store_->GetDescriptor(1);
  ASSERT_TRUE(cleared && cleared->has_value());
  EXPECT_FALSE((*cleared)->isNew);

  ASSERT_TRUE(store_->SetDescriptors({Source("/moved", 1, false)}));
  auto moved = store_->GetDescriptor(1);
  ASSERT_TRUE(moved && moved->has_value());
  EXPECT_EQ((*moved)->path, "/moved");

  ASSERT_TRUE(store_->SetDescriptors({}));
  auto gone = store_->GetDescriptor(1);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST_F(StoreTest, ReadersSeeTheOldSetOrTheNew) {
  constexpr int kSize = 40;
  ASSERT_TRUE(store_->SetDescriptors(Set("A", kSize)));
  std::atomic<bool> stop = false;
  std::atomic<int> reads = 0;
  std::atomic<int> torn = 0;
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        LogDescriptors out;
        if (!store_->GetDescriptors(out) || WhichSet(out, kSize) == "?") ++torn;
        ++reads;
        // Requests come and go; readers back to back would keep the writer
        // waiting on the shared lock for a long time.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    // Starts with B because A is stored already, so each save really changes the set.
    ASSERT_TRUE(store_->SetDescriptors(Set(i % 2 ? "A" : "B", kSize)));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
}

// A process killed in the middle of SetDescriptors leaves the old set or the
// new one, never a mixture and never nothing.
TEST_F(StoreTest, CrashDuringSaveKeepsOneWholeSet) {
  constexpr int kSize = 60;
  constexpr int kRounds = 8;
  ASSERT_TRUE(store_->SetDescriptors(Set("A", kSize)));
  // The data file is locked to one process, so the parent lets go before the child opens it.
  Close();
  std::vector<std::string> seen;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      auto db = kv::DB::Open(DataPath());
      // The child leaves by _exit so that it neither runs on into the rest of the test nor flushes
      // buffers copied from the parent.
      if (!db) _exit(2);
      auto store = NewLogDescriptorStore(**db, *manager_->ForCategory("db"));
      if (!store) _exit(3);
      (void)!write(fds[1], "r", 1);
      // Saves without end, so only the kill stops the child; that is what WIFSIGNALED checks
      // below.
      for (int i = 0;; ++i) (void)(*store)->SetDescriptors(Set(i % 2 ? "A" : "B", kSize));
    }
    // With the parent's copy of the write end closed, read returns 0 instead of waiting forever
    // when the child exits before sending its byte.
    close(fds[1]);
    char ready = 0;
    ASSERT_EQ(read(fds[0], &ready, 1), 1) << "child could not open the store";
    close(fds[0]);
    // The pauses run from 5 ms in round 0 to 54 ms in round 7, so the kill can land at different
    // points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the file is opened again, as its lock goes with it.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Checks the file as the kill left it, before a new store writes to it.
    auto report = kv::CheckFile(DataPath());
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->Ok()) << report->problems.front();
    Open();
    const LogDescriptors got = All();
    seen.push_back(WhichSet(got, kSize));
    EXPECT_NE(seen.back(), "?") << "round " << round << ": " << got.size() << " sources";
    Close();
  }
  Open();
}

}  // namespace
}  // namespace tarnwick::sources
