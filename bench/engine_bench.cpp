// Speed of the log reading engine on big generated logs. Run through
// bench/engine_bench.sh, which generates the logs, warms the page cache and
// times dd over the same file so that the figures can be read as ratios.
//
// Files (environment):
//   TARNWICK_ENGINE_BENCH_LOG      the 1 GB log
//   TARNWICK_ENGINE_BENCH_SPARSE   the 10 GB sparse log (pages only)
// The log holds "needle-7f3a" once near its end, "origin-5c2e" once near its
// start and one line matching ERROR.*timeout [0-9]+ms near its end.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/local_virtual_file.h"
#include "engine/page_reader.h"

namespace {

// Heap bytes live and their peak, to show what one request holds.
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

// Counts malloc_usable_size rather than the requested size, because the unsized operator delete is
// given only the pointer and has to subtract exactly what was added here.
void Track(void* p) {
  if (p == nullptr) return;
  long long now = liveBytes += static_cast<long long>(malloc_usable_size(p));
  long long peak = peakBytes.load();
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
  // value. With now at 900 and peak read as 700, a concurrent store of 1000 makes the exchange
  // fail, peak becomes 1000 and nothing is overwritten.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// The replaced operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so a request
  // for zero bytes asks for one.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Track(p);
  return p;
}
// The array and sized forms forward to the plain pair, so each block is counted once on the way in
// and once on the way out.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  // The size has to be read before free, after which the block may no longer be inspected.
  if (p != nullptr) liveBytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace tarnwick::engine {
namespace {

// An unset variable gives an empty string, since a std::string must not be built from null.
// RunRequest turns the empty path into a benchmark error.
std::string FileFromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Times building a PageReader and fetching one page of up to 50 lines. The file object is made
// once, outside the timed loop, and serves all iterations.
void RunRequest(benchmark::State& state, const std::string& path, Action action, int64_t from,
                const std::string& search, bool regex, bool matchCase) {
  if (path.empty()) {
    state.SkipWithError("log file not set; run bench/engine_bench.sh");
    return;
  }
  LocalVirtualFile file(path);
  long long peak = 0;
  size_t lines = 0;
  for (auto _ : state) {
    // The baseline takes in everything already live, such as the file object. Resetting the peak
    // to it keeps an earlier iteration's maximum out of this one: a baseline of 5000 and a peak of
    // 12000 give 7000 bytes for the request.
    long long before = liveBytes.load();
    peakBytes = before;
    PageReader handler(file, {.action = action,
                              .from = from,
                              .lineCount = 50,
                              .search = std::string(search),
                              .regex = regex,
                              .matchCase = matchCase});
    Result<LogLines> page = handler.GetLines();
    // The result is tested before it is dereferenced. An empty page counts as a failure too, so a
    // request that found nothing never shows up as a speed.
    if (!page || page->Lines.empty()) {
      state.SkipWithError("request gave no page");
      return;
    }
    lines = page->Lines.size();
    // Keeps the worst iteration, not a sum or an average.
    peak = std::max(peak, peakBytes.load() - before);
    benchmark::DoNotOptimize(page);
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["lines"] = static_cast<double>(lines);
}

// The environment is read on the first call only, and the static string keeps the returned
// reference valid.
const std::string& Log() {
  static const std::string path = FileFromEnv("TARNWICK_ENGINE_BENCH_LOG");
  return path;
}
const std::string& Sparse() {
  static const std::string path = FileFromEnv("TARNWICK_ENGINE_BENCH_SPARSE");
  return path;
}

void BM_ForwardPlain(benchmark::State& state) {
  RunRequest(state, Log(), Action::kSearchForward, 0, "needle-7f3a", false, true);
}
// The log holds this text in lower case, so it matches only with matchCase off.
void BM_ForwardIgnoreCase(benchmark::State& state) {
  RunRequest(state, Log(), Action::kSearchForward, 0, "NEEDLE-7F3A", false, false);
}
void BM_ForwardRegex(benchmark::State& state) {
  RunRequest(state, Log(), Action::kSearchForward, 0, "ERROR.*timeout [0-9]+ms", true, true);
}
// The start lies far beyond the log's size, and the text is near the log's beginning, so the
// search has to cross almost the whole file.
void BM_BackwardPlain(benchmark::State& state) {
  RunRequest(state, Log(), Action::kSearchBackward, INT64_MAX / 2, "origin-5c2e", false, true);
}
void BM_BackwardIgnoreCase(benchmark::State& state) {
  RunRequest(state, Log(), Action::kSearchBackward, INT64_MAX / 2, "ORIGIN-5C2E", false, false);
}
// The class also accepts c, 2 and e, so on origin-5c2e the plus has to settle for the 5 alone to
// leave c2e for the literal.
void BM_BackwardRegex(benchmark::State& state) {
  RunRequest(state, Log(), Action::kSearchBackward, INT64_MAX / 2, "origin-[0-9a-f]+c2e", true,
             true);
}

void BM_FirstPage1G(benchmark::State& state) {
  RunRequest(state, Log(), Action::kForward, 0, "", false, false);
}
void BM_EndPage1G(benchmark::State& state) {
  RunRequest(state, Log(), Action::kEnd, 0, "", false, false);
}
void BM_Seek50_1G(benchmark::State& state) {
  RunRequest(state, Log(), Action::kSeek, 500, "", false, false);
}
// The sparse log gets the same three page requests as the 1 GB log, so each pair shows whether the
// cost grows with file size.
void BM_FirstPage10G(benchmark::State& state) {
  RunRequest(state, Sparse(), Action::kForward, 0, "", false, false);
}
void BM_EndPage10G(benchmark::State& state) {
  RunRequest(state, Sparse(), Action::kEnd, 0, "", false, false);
}
void BM_Seek50_10G(benchmark::State& state) {
  RunRequest(state, Sparse(), Action::kSeek, 500, "", false, false);
}

// A search may read most of a gigabyte per iteration, so these run for at least two seconds to
// gather several; the page requests below keep the library's default time.
BENCHMARK(BM_ForwardPlain)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ForwardIgnoreCase)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ForwardRegex)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BackwardPlain)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BackwardIgnoreCase)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BackwardRegex)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FirstPage1G)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EndPage1G)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Seek50_1G)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPage10G)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EndPage10G)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Seek50_10G)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick::engine
