// kvcheck FILE...: checks data files ("tarnwick.dat", "sessions.dat") and
// prints what it found. Waits while a running service holds the file.
// Exit status: 0 sound, 1 problems found, 2 a file could not be read.
#include <cstdio>

#include "base/format.h"
#include "kv/check.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvcheck FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto report = tarnwick::kv::CheckFile(argv[i]);
    if (!report) {
      std::fprintf(stderr, "%s\n", report.error().Message().c_str());
      status = 2;
      continue;
    }
    std::printf(
        "%s\n",
        tarnwick::Format("%s: transaction %d, %d pages of %d bytes (%d free, %d branch, %d leaf, "
                         "%d overflow), %d buckets (%d inline), %d keys, depth %d",
                         argv[i], report->txid, report->pages, report->pageSize, report->freePages,
                         report->branchPages, report->leafPages, report->overflowPages,
                         report->buckets, report->inlineBuckets, report->keys, report->depth)
            .c_str());
    for (const auto& problem : report->problems) std::printf("  %s\n", problem.c_str());
    if (!report->Ok()) {
      std::printf("%s: %zu problems\n", argv[i], report->problems.size());
      if (status == 0) status = 1;
    }
  }
  return status;
}
