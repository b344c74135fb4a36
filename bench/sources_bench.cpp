// What a page request of a folder source costs to check that its file
// belongs to the source: listing the folder (Files(), as every page did
// before) against looking at the one name (NamesFile). The folder holds
// kFiles log files, made once in a temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sources/log_descriptor.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::sources::LogDescriptor;
using tarnwick::sources::LogProtocol;

// The folder of the report that measured 55 ms a page.
constexpr int kFiles = 20000;

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/sources_bench_XXXXXX";
    path = mkdtemp(tmpl);
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(path + "/app-" + std::to_string(i) + ".log") << "line\n";
  }
  ~Folder() { fs::remove_all(path); }
  std::string path;
};

const Folder& TheFolder() {
  static const Folder folder;
  return folder;
}

LogDescriptor Source(const std::string& path) {
  LogDescriptor source;
  source.protocol = LogProtocol::kLocal;
  source.path = path;
  return source;
}

// The file a page asks for: one in the middle of the folder.
std::string Wanted() { return TheFolder().path + "/app-" + std::to_string(kFiles / 2) + ".log"; }

void BM_FolderByListing(benchmark::State& state) {
  const LogDescriptor source = Source(TheFolder().path + (state.range(0) ? "/app-*" : "/"));
  const std::string wanted = Wanted();
  for (auto _ : state) {
    bool found = false;
    for (const std::string& file : source.Files()) found = found || file == wanted;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FolderByListing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FolderByName(benchmark::State& state) {
  const LogDescriptor source = Source(TheFolder().path + (state.range(0) ? "/app-*" : "/"));
  const std::string wanted = Wanted();
  for (auto _ : state) benchmark::DoNotOptimize(source.NamesFile(wanted));
}
BENCHMARK(BM_FolderByName)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
