// The consistency checker: walks a data file and verifies what must hold for
// every committed state of it. Used by the tests, the crash test, the fuzz
// target and the kvcheck tool.
//
// It takes a shared lock on the file, so it waits while a DB has the file
// open (including one of this process: close it first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarnwick::kv {

struct CheckReport {
  // One line per broken invariant, empty for a sound file. Capped at
  // kMaxCheckProblems lines: a badly damaged file would list every page.
  std::vector<std::string> problems;
  uint64_t txid = 0;  // of the current meta
  uint64_t pageSize = 0;
  uint64_t pages = 0;  // high-water mark
  uint64_t freePages = 0;
  uint64_t buckets = 0;  // every bucket, nested ones included, not the root
  uint64_t inlineBuckets = 0;
  uint64_t keys = 0;  // plain values
  uint64_t branchPages = 0;
  uint64_t leafPages = 0;
  uint64_t overflowPages = 0;  // pages continued into
  int depth = 0;               // deepest tree level seen
  bool Ok() const { return problems.empty(); }
};

inline constexpr size_t kMaxCheckProblems = 100;

// Checks: both meta pages valid (magic, version, checksum, bounds); for
// every bucket tree, pages of the right kind with their own id, elements and
// their keys and values inside their page, keys strictly ascending as
// unsigned bytes across the whole bucket, each branch key equal to its
// child's first key, no empty branch page, bucket values well formed; the
// free list sorted without repeats; every page below the high-water mark
// reachable exactly once, as a meta, tree, free-list or free page.
// Errors only when the file cannot be read at all.
Result<CheckReport> CheckFile(const std::string& path);

}  // namespace tarnwick::kv
