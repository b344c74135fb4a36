#include "kv/db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "kv/db_impl.h"

namespace tarnwick::kv {
namespace internal {

namespace {

// The map of the file grows by doubling from this size up to kMapStep, then
// by kMapStep: few remaps for small files, bounded waste for big ones.
constexpr size_t kMinMapSize = size_t{1} << 20;
constexpr size_t kMapStep = size_t{1} << 30;

size_t MapSizeFor(size_t needed) {
  size_t size = kMinMapSize;
  while (size < needed && size < kMapStep) size *= 2;
  if (size < needed) size = (needed + kMapStep - 1) / kMapStep * kMapStep;
  return size;
}

Result<void> WriteAll(int fd, const void* data, size_t size, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoError("write", errno));
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return Ok();
}

Result<void> Sync(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno != EINTR) return Fail(ErrnoError("fdatasync", errno));
  }
  return Ok();
}

std::string MetaPageImage(const Meta& meta, uint64_t id) {
  std::string page(meta.pageSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(page.data());
  Store64(p, id);
  Store16(p + 8, kMetaPage);
  EncodeMeta(meta, p + kPageHeaderSize);
  return page;
}

}  // namespace

Result<std::shared_ptr<Mapping>> Mapping::Create(int fd, size_t size) {
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return Fail(ErrnoError("mmap", errno));
  return std::shared_ptr<Mapping>(new Mapping(static_cast<const uint8_t*>(data), size));
}

Mapping::~Mapping() { munmap(const_cast<uint8_t*>(data_), size_); }

DBImpl::~DBImpl() { (void)Close(); }

Result<std::unique_ptr<DBImpl>> DBImpl::Open(const std::string& path, const Options& options) {
  std::unique_ptr<DBImpl> db(new DBImpl());
  db->path_ = path;
  // Create with exactly the requested mode (not masked by umask), but only
  // a file we created: an existing file keeps the mode its owner gave it.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, options.fileMode);
    if (fd >= 0 && fchmod(fd, static_cast<mode_t>(options.fileMode)) != 0) {
      int err = errno;
      ::close(fd);
      return Fail(ErrnoError(Format("Could not open data file %s: chmod", path), err));
    }
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) return Fail(ErrnoError(Format("Could not open data file %s", path), errno));
  db->fd_ = fd;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(ErrnoError(Format("Could not lock data file %s", path), errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0)
    return Fail(ErrnoError(Format("Could not open data file %s", path), errno));
  if (st.st_size == 0) {
    if (auto ok = db->initialize(); !ok) {
      return Fail(ok.error().WithMessage(
          Format("Could not initialize data file %s: %v", path, ok.error())));
    }
  }
  if (auto ok = db->load(); !ok) {
    return Fail(
        ok.error().WithMessage(Format("Could not open data file %s: %v", path, ok.error())));
  }
  return db;
}

// A new file: two metas (transactions 0 and 1), an empty free list on page 2
// and the root bucket's empty leaf on page 3, flushed before use.
Result<void> DBImpl::initialize() {
  const uint32_t ps = kDefaultPageSize;
  std::string file(4 * ps, '\0');
  for (uint64_t id = 0; id < 2; ++id) {
    Meta meta;
    meta.pageSize = ps;
    meta.root = 3;
    meta.freeList = 2;
    meta.highWater = 4;
    meta.txid = id;
    std::string page = MetaPageImage(meta, id);
    file.replace(id * ps, ps, page);
  }
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  WriteFreeList(p + 2 * ps, 2, 0, {});
  Store64(p + 3 * ps, 3);
  Store16(p + 3 * ps + 8, kLeafPage);
  if (auto ok = WriteAll(fd_, file.data(), file.size(), 0); !ok) return ok;
  return Sync(fd_);
}

Result<void> DBImpl::load() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Fail(ErrnoError("stat", errno));
  auto size = static_cast<uint64_t>(st.st_size);
  auto meta = ReadMeta(fd_, size, nullptr);
  if (!meta) return Fail(meta.error());
  auto mapping = Mapping::Create(fd_, MapSizeFor(meta->highWater * meta->pageSize));
  if (!mapping) return Fail(mapping.error());
  PageSource pages((*mapping)->Data(), meta->highWater, meta->pageSize);
  auto freeList = ReadFreeList(pages, meta->freeList);
  if (!freeList)
    return Fail(freeList.error().WithMessage("free list: " + freeList.error().Message()));
  free_ = std::move(*freeList);
  current_.meta = *meta;
  current_.mapping = std::move(*mapping);
  current_.freeListOverflow = pages.Page(meta->freeList)->overflow;
  return Ok();
}

Result<void> DBImpl::Close() {
  std::unique_lock lock(mutex_);
  if (fd_ < 0) return Ok();
  closed_ = true;
  idle_.wait(lock, [&] { return open_ == 0; });
  current_.mapping.reset();
  int fd = fd_;
  fd_ = -1;
  lock.unlock();
  // Every map of the file is gone (they hold the file open, and with it the
  // lock), so closing the descriptor drops the lock.
  flock(fd, LOCK_UN);
  if (::close(fd) != 0)
    return Fail(ErrnoError(Format("Could not close data file %s", path_), errno));
  return Ok();
}

Result<DBImpl::Snapshot> DBImpl::begin(bool writable) {
  std::lock_guard lock(mutex_);
  if (closed_ || fd_ < 0)
    return Fail(Format("Could not begin transaction: data file %s is closed", path_));
  if (writable) {
    if (broken_) {
      return Fail(Format(
          "Could not begin transaction: an earlier commit to %s failed; reopen the file", path_));
    }
    releasePending();
  } else {
    readers_.insert(current_.meta.txid);
  }
  ++open_;
  return current_;
}

void DBImpl::end(uint64_t txid, bool writable) {
  std::lock_guard lock(mutex_);
  if (!writable) readers_.erase(readers_.find(txid));
  if (--open_ == 0) idle_.notify_all();
}

// Pages freed by commit t were part of the tree of commit t-1; a reader of
// commit r < t may still use them.
void DBImpl::releasePending() {
  uint64_t oldest = readers_.empty() ? UINT64_MAX : *readers_.begin();
  std::vector<uint64_t> released;
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= oldest;) {
    released.insert(released.end(), it->second.begin(), it->second.end());
    it = pending_.erase(it);
  }
  if (released.empty()) return;
  free_.insert(free_.end(), released.begin(), released.end());
  std::sort(free_.begin(), free_.end());
  free_.erase(std::unique(free_.begin(), free_.end()), free_.end());
}

std::vector<uint64_t> DBImpl::FreeForWriter() const { return free_; }

std::vector<uint64_t> DBImpl::PendingForWriter() const {
  std::vector<uint64_t> out;
  for (const auto& [txid, ids] : pending_) out.insert(out.end(), ids.begin(), ids.end());
  return out;
}

// Durability order: every new page (tree and free list) is written and
// flushed before the meta page that makes them current, and the meta page
// is flushed before the commit counts as done. A torn meta write leaves the
// other meta page, and the tree it names, intact.
Result<void> DBImpl::Write(const CommitPlan& plan) {
  const uint32_t ps = plan.meta.pageSize;
  for (const auto& [id, image] : plan.pages) {
    if (auto ok = WriteAll(fd_, image.data(), image.size(), id * ps); !ok) return ok;
  }
  if (auto ok = Sync(fd_); !ok) return ok;
  std::string meta = MetaPageImage(plan.meta, plan.meta.txid % 2);
  broken_ = true;  // from here on the file may hold either commit
  if (auto ok = WriteAll(fd_, meta.data(), meta.size(), (plan.meta.txid % 2) * ps); !ok) return ok;
  if (auto ok = Sync(fd_); !ok) return ok;
  broken_ = false;

  std::shared_ptr<Mapping> mapping;
  {
    std::lock_guard lock(mutex_);
    mapping = current_.mapping;
  }
  size_t needed = plan.meta.highWater * ps;
  if (needed > mapping->Size()) {
    auto grown = Mapping::Create(fd_, MapSizeFor(needed));
    if (!grown) {
      broken_ = true;
      return Fail(grown.error());
    }
    mapping = std::move(*grown);
  }
  free_ = plan.free;
  if (!plan.freed.empty()) pending_[plan.meta.txid] = plan.freed;
  std::lock_guard lock(mutex_);
  current_.meta = plan.meta;
  current_.mapping = std::move(mapping);
  current_.freeListOverflow = plan.freeListOverflow;
  return Ok();
}

Result<void> DBImpl::View(const std::function<Result<void>(Tx&)>& fn) {
  auto snapshot = begin(false);
  if (!snapshot) return Fail(snapshot.error());
  uint64_t txid = snapshot->meta.txid;
  Result<void> result;
  {
    TxImpl tx(this, std::move(*snapshot), false);
    result = fn(tx);
    if (result && tx.Error_()) result = Fail(*tx.Error_());
  }
  end(txid, false);
  return result;
}

Result<void> DBImpl::Update(const std::function<Result<void>(Tx&)>& fn) {
  std::lock_guard writer(writeMutex_);
  auto snapshot = begin(true);
  if (!snapshot) return Fail(snapshot.error());
  uint64_t txid = snapshot->meta.txid;
  Result<void> result;
  {
    TxImpl tx(this, std::move(*snapshot), true);
    result = fn(tx);
    if (result && tx.Error_()) result = Fail(*tx.Error_());
    if (result) result = tx.Commit();
  }
  end(txid, true);
  return result;
}

}  // namespace internal

DB::DB(std::unique_ptr<internal::DBImpl> impl) : impl_(std::move(impl)) {}
DB::~DB() = default;

Result<std::unique_ptr<DB>> DB::Open(const std::string& path, Options options) {
  auto impl = internal::DBImpl::Open(path, options);
  if (!impl) return Fail(impl.error());
  return std::unique_ptr<DB>(new DB(std::move(*impl)));
}

Result<void> DB::Close() { return impl_->Close(); }
Result<void> DB::View(const std::function<Result<void>(Tx&)>& fn) { return impl_->View(fn); }
Result<void> DB::Update(const std::function<Result<void>(Tx&)>& fn) { return impl_->Update(fn); }
const std::string& DB::Path() const { return impl_->Path(); }

}  // namespace tarnwick::kv
