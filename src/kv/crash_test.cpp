// Crash safety, for real: a child process commits in a loop and reports
// each finished commit through a pipe; the parent kills it with SIGKILL at a
// random moment, then checks the file and verifies that the state is exactly
// that of the last reported commit (or of the one after it, which may have
// become durable just before the kill) — nothing lost, nothing half-written.
//
// The suite runs kDefaultRounds kills; set TARNWICK_KV_CRASH_ROUNDS for a
// longer run (bench/kv_crash.sh runs hundreds).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/format.h"
#include "kv/db.h"
#include "testing/kv_test_util.h"

namespace tarnwick::kv {
namespace {

constexpr int kDefaultRounds = 30;
// Keys kept in the "log" bucket: a sliding window over the commits.
constexpr uint64_t kWindow = 50;
constexpr uint64_t kNestedBuckets = 5;

std::string LogKey(uint64_t i) { return Format("%08d", i); }

// Commit i's value: mostly small, every seventh one spanning overflow pages.
std::string LogValue(uint64_t i) {
  size_t size = i % 7 == 0 ? 20000 + i % 5000 : 50 + i % 300;
  std::string v(size, '\0');
  for (size_t k = 0; k < size; ++k) v[k] = static_cast<char>('a' + (i + k) % 26);
  return v;
}

std::string NestedName(uint64_t i) { return Format("n%d", i % kNestedBuckets); }
uint64_t NestedCount(uint64_t i) { return 1 + i % 40; }

// What commit i does: log key i in, key i - kWindow out, the log sequence up
// by one, the nested bucket of i's residue rebuilt with i's entries, and the
// counter set to i.
Result<void> CommitNumber(Tx& tx, uint64_t i) {
  auto log = tx.CreateBucketIfNotExists("log");
  if (!log) return Fail(log.error());
  if (auto ok = (*log)->Put(LogKey(i), LogValue(i)); !ok) return ok;
  if (i > kWindow) {
    if (auto ok = (*log)->Delete(LogKey(i - kWindow)); !ok) return ok;
  }
  if (auto seq = (*log)->NextSequence(); !seq) return Fail(seq.error());
  auto parent = tx.CreateBucketIfNotExists("nested");
  if (!parent) return Fail(parent.error());
  if ((*parent)->GetBucket(NestedName(i)) != nullptr) {
    if (auto ok = (*parent)->DeleteBucket(NestedName(i)); !ok) return ok;
  }
  auto nested = (*parent)->CreateBucket(NestedName(i));
  if (!nested) return Fail(nested.error());
  for (uint64_t k = 0; k < NestedCount(i); ++k) {
    if (auto ok = (*nested)->Put(Format("%d", k), Format("%d-%d", i, k)); !ok) return ok;
  }
  auto counter = tx.CreateBucketIfNotExists("counter");
  if (!counter) return Fail(counter.error());
  return (*counter)->Put("last", LogKey(i));
}

uint64_t LastCommit(Tx& tx) {
  Bucket* counter = tx.GetBucket("counter");
  if (counter == nullptr) return 0;
  auto last = counter->Get("last");
  return last ? std::strtoull(std::string(*last).c_str(), nullptr, 10) : 0;
}

[[noreturn]] void RunChild(const std::string& path, int reportFd) {
  auto db = DB::Open(path);
  if (!db) _exit(2);
  uint64_t next = 0;
  if (!(*db)->View([&](Tx& tx) -> Result<void> {
        next = LastCommit(tx) + 1;
        return Ok();
      })) {
    _exit(3);
  }
  for (uint64_t i = next;; ++i) {
    if (!(*db)->Update([&](Tx& tx) { return CommitNumber(tx, i); })) _exit(4);
    if (write(reportFd, &i, sizeof i) != sizeof i) _exit(5);
  }
}

// Verifies that the file holds exactly the state after commit j.
void ExpectStateOf(Tx& tx, uint64_t j) {
  Bucket* log = tx.GetBucket("log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->Sequence(), j);
  uint64_t first = j > kWindow ? j - kWindow + 1 : 1;
  Cursor cursor = log->NewCursor();
  uint64_t i = first;
  for (auto e = cursor.First(); e; e = cursor.Next(), ++i) {
    ASSERT_EQ(e->key, LogKey(i));
    ASSERT_EQ(e->value, LogValue(i)) << "commit " << i;
  }
  EXPECT_EQ(i, j + 1);
  Bucket* nested = tx.GetBucket("nested");
  ASSERT_NE(nested, nullptr);
  for (uint64_t c = j; c >= 1 && c + kNestedBuckets > j; --c) {
    Bucket* b = nested->GetBucket(NestedName(c));
    ASSERT_NE(b, nullptr) << NestedName(c);
    uint64_t n = 0;
    Cursor nc = b->NewCursor();
    for (auto e = nc.First(); e; e = nc.Next()) {
      ++n;
      ASSERT_EQ(e->value, Format("%d-%s", c, e->key));
    }
    EXPECT_EQ(n, NestedCount(c)) << NestedName(c) << " of commit " << c;
  }
}

TEST(CrashTest, KilledWriterLosesNothingReported) {
  int rounds = kDefaultRounds;
  if (const char* env = std::getenv("TARNWICK_KV_CRASH_ROUNDS")) rounds = std::atoi(env);
  testing::TempDir dir;
  std::string path = dir.Join("crash.dat");
  std::mt19937 random(std::random_device{}());
  uint64_t reported = 0;
  uint64_t killedMidCommit = 0;  // rounds where an unreported commit was durable
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(Format("round %d", round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      RunChild(path, fds[1]);
    }
    close(fds[1]);
    // Kill after a random time: often mid-commit, sometimes before the
    // first commit of the round.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 120000);
    uint64_t got = 0;
    auto drain = [&](int timeoutMs) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t n = read(fds[0], &got, sizeof got);
      if (n == sizeof got) {
        EXPECT_EQ(got, reported + 1);
        reported = got;
        return true;
      }
      return false;
    };
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      drain(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself, status " << status;
    while (drain(0)) {
    }
    close(fds[0]);

    // Killed before it made the file: nothing was promised, nothing to check.
    if (reported == 0 && !std::filesystem::exists(path)) continue;
    auto report = CheckFile(path);
    ASSERT_TRUE(report) << report.error().Message();
    ASSERT_TRUE(report->Ok()) << testing::Describe(*report);
    auto db = DB::Open(path);
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE((*db)->View([&](Tx& tx) -> Result<void> {
      uint64_t last = LastCommit(tx);
      EXPECT_GE(last, reported);
      EXPECT_LE(last, reported + 1);
      if (last == reported + 1) {
        ++killedMidCommit;
        reported = last;  // the next child continues from there
      }
      if (last > 0) ExpectStateOf(tx, last);
      return Ok();
    }));
    ASSERT_TRUE((*db)->Close());
    if (HasFatalFailure()) return;
  }
  RecordProperty("commits", static_cast<int>(reported));
  std::printf("%d kills, %llu commits, %llu durable but unreported\n", rounds,
              static_cast<unsigned long long>(reported),
              static_cast<unsigned long long>(killedMidCommit));
}

}  // namespace
}  // namespace tarnwick::kv
