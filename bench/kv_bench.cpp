// Speed of the data file store: puts, gets, cursor scans and the latency of
// a small commit (two fdatasync calls dominate it), on a real file in the
// temporary folder. Run: build/release/bench/kv_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <thread>

#include "base/format.h"
#include "kv/db.h"

namespace tarnwick::kv {
namespace {

std::string Key(int64_t i) { return Format("key%010d", i); }

class TempFile {
 public:
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_ + "/bench.dat"; }

 private:
  std::string dir_;
};

// A file with one bucket "b" of n keys with 100-byte values.
std::unique_ptr<DB> Filled(const TempFile& file, int64_t n) {
  auto db = DB::Open(file.Path());
  if (!db) std::abort();
  auto ok = (*db)->Update([&](Tx& tx) -> Result<void> {
    auto b = tx.CreateBucket("b");
    if (!b) return Fail(b.error());
    for (int64_t i = 0; i < n; ++i) {
      if (auto r = (*b)->Put(Key(i), std::string(100, 'v')); !r) return r;
    }
    return Ok();
  });
  if (!ok) std::abort();
  return std::move(*db);
}

// Puts of random keys, 1000 per transaction, into a bucket of state.range(0)
// keys: per-key cost including the commit.
void BM_Put(benchmark::State& state) {
  TempFile file;
  auto db = Filled(file, state.range(0));
  std::mt19937_64 random(1);
  std::string value(100, 'p');
  for (auto _ : state) {
    auto ok = db->Update([&](Tx& tx) -> Result<void> {
      Bucket* b = tx.GetBucket("b");
      for (int i = 0; i < 1000; ++i) {
        if (auto r = b->Put(Key(static_cast<int64_t>(random() % (2 * state.range(0)))), value); !r)
          return r;
      }
      return Ok();
    });
    if (!ok) state.SkipWithError(ok.error().Message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Put)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Random gets, 1000 per read transaction.
void BM_Get(benchmark::State& state) {
  TempFile file;
  auto db = Filled(file, state.range(0));
  std::mt19937_64 random(2);
  for (auto _ : state) {
    (void)db->View([&](Tx& tx) -> Result<void> {
      Bucket* b = tx.GetBucket("b");
      for (int i = 0; i < 1000; ++i) {
        benchmark::DoNotOptimize(b->Get(Key(static_cast<int64_t>(random() % state.range(0)))));
      }
      return Ok();
    });
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Get)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A cursor over every entry of the bucket.
void BM_CursorScan(benchmark::State& state) {
  TempFile file;
  auto db = Filled(file, state.range(0));
  for (auto _ : state) {
    (void)db->View([&](Tx& tx) -> Result<void> {
      Cursor c = tx.GetBucket("b")->NewCursor();
      size_t bytes = 0;
      for (auto e = c.First(); e; e = c.Next()) bytes += e->value.size();
      benchmark::DoNotOptimize(bytes);
      return Ok();
    });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CursorScan)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One small put committed, into a bucket of state.range(0) keys (a settings
// change, a session touch): the latency a caller waits for.
void BM_CommitLatency(benchmark::State& state) {
  TempFile file;
  auto db = Filled(file, state.range(0));
  int64_t i = 0;
  for (auto _ : state) {
    auto ok = db->Update(
        [&](Tx& tx) { return tx.GetBucket("b")->Put(Key(i++ % state.range(0)), "changed"); });
    if (!ok) state.SkipWithError(ok.error().Message().c_str());
  }
}
BENCHMARK(BM_CommitLatency)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reads beside a busy writer: a read transaction never waits for it.
void BM_GetWhileWriting(benchmark::State& state) {
  TempFile file;
  auto db = Filled(file, 1000);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    int64_t i = 0;
    while (!stop)
      (void)db->Update([&](Tx& tx) { return tx.GetBucket("b")->Put(Key(i++ % 1000), "w"); });
  });
  for (auto _ : state) {
    (void)db->View([&](Tx& tx) -> Result<void> {
      benchmark::DoNotOptimize(tx.GetBucket("b")->Get(Key(7)));
      return Ok();
    });
  }
  stop = true;
  writer.join();
}
BENCHMARK(BM_GetWhileWriting)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick::kv
