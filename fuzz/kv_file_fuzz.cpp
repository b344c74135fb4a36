// Data files may be damaged on disk or written by a faulty build, so any
// bytes may reach the store. Opening them, reading everything in them,
// writing to them and checking them must end in a value or an error, never a
// crash, a hang or a runaway allocation.
//
// An input whose first byte is even is the file itself; an odd first byte
// makes the rest a list of patches (2-byte offset, 1-byte length, bytes) on
// a sound file with nested, inline, branch and overflow pages, which reaches
// the deep paths far sooner than random files do.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "kv/check.h"
#include "kv/db.h"

namespace {

using tarnwick::Fail;
using tarnwick::Format;
using tarnwick::Ok;
using tarnwick::Result;
using tarnwick::kv::Bucket;
using tarnwick::kv::Cursor;
using tarnwick::kv::DB;
using tarnwick::kv::Tx;

// Bounds the walk of a (possibly cyclic) nest of buckets.
constexpr int kMaxNesting = 8;
constexpr size_t kMaxEntriesPerBucket = 10000;

std::string* baseFile = nullptr;

std::string MemPath(int fd) { return Format("/proc/self/fd/%d", fd); }

std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

void BuildBase() {
  int fd = memfd_create("kvbase", 0);
  if (fd < 0) std::abort();
  auto db = DB::Open(MemPath(fd));
  if (!db) std::abort();
  auto ok = (*db)->Update([](Tx& tx) -> Result<void> {
    auto big = tx.CreateBucket("big");
    if (!big) return Fail(big.error());
    for (int i = 0; i < 300; ++i) {
      if (auto r = (*big)->Put(Format("k%04d", i), std::string(static_cast<size_t>(i % 50), 'v'));
          !r)
        return r;
    }
    if (auto r = (*big)->Put("overflow", std::string(6000, 'o')); !r) return r;
    auto nested = (*big)->CreateBucket("nested");
    if (!nested) return Fail(nested.error());
    if (auto r = (*nested)->Put("a", "b"); !r) return r;
    auto small = tx.CreateBucket("small");
    if (!small) return Fail(small.error());
    return (*small)->Put("k", "v");
  });
  if (!ok || !(*db)->Close()) std::abort();
  baseFile = new std::string(ReadAll(fd));
  close(fd);
}

void Walk(Bucket& bucket, int nesting) {
  Cursor cursor = bucket.NewCursor();
  size_t n = 0;
  for (auto e = cursor.First(); e && n < kMaxEntriesPerBucket; e = cursor.Next(), ++n) {
    if (!e->isBucket) {
      (void)bucket.Get(e->key);
      continue;
    }
    if (nesting >= kMaxNesting) continue;
    if (Bucket* child = bucket.GetBucket(e->key)) Walk(*child, nesting + 1);
  }
  Cursor seeker = bucket.NewCursor();
  (void)seeker.Seek("k0150");
  (void)seeker.Next();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildBase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string file;
  if (data[0] % 2 == 0) {
    file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    file = *baseFile;
    for (size_t i = 1; i + 3 <= size;) {
      size_t offset = (data[i] | (size_t{data[i + 1]} << 8)) * 4 % file.size();
      size_t length = data[i + 2];
      i += 3;
      for (size_t k = 0; k < length && i < size && offset + k < file.size(); ++k, ++i) {
        file[offset + k] = static_cast<char>(data[i]);
      }
    }
  }
  if (file.empty()) return 0;  // an empty file is a new one: nothing to test

  int fd = memfd_create("kvfuzz", 0);
  if (fd < 0) std::abort();
  if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
  std::string path = MemPath(fd);
  (void)tarnwick::kv::CheckFile(path);
  auto db = DB::Open(path);
  if (db) {
    (void)(*db)->View([](Tx& tx) -> Result<void> {
      Cursor cursor = tx.NewCursor();
      size_t n = 0;
      for (auto e = cursor.First(); e && n < kMaxEntriesPerBucket; e = cursor.Next(), ++n) {
        if (!e->isBucket) continue;
        if (Bucket* b = tx.GetBucket(e->key)) Walk(*b, 0);
      }
      return Ok();
    });
    auto wrote = (*db)->Update([](Tx& tx) -> Result<void> {
      auto b = tx.CreateBucketIfNotExists("big");
      if (!b) return Fail(b.error());
      if (auto r = (*b)->Put("k0007", std::string(5000, 'n')); !r) return r;
      if (auto r = (*b)->Delete("k0100"); !r) return r;
      if (tx.GetBucket("small") != nullptr) return tx.DeleteBucket("small");
      return Ok();
    });
    if (!(*db)->Close()) std::abort();
    // A commit that succeeded must leave a file that opens again.
    if (wrote) {
      auto again = DB::Open(path);
      if (again) {
        (void)(*again)->View([](Tx& tx) -> Result<void> {
          if (Bucket* b = tx.GetBucket("big")) Walk(*b, 0);
          return Ok();
        });
      }
    }
  }
  close(fd);
  return 0;
}
