// Placeholder so that users of kv/db.h link while the engine is written.
#include "kv/db.h"

namespace tarnwick::kv {
namespace internal {
class DBImpl {
 public:
  std::string path;
};
class CursorImpl {};
}  // namespace internal

namespace {
Error NotYet() { return Error("Could not use data file: not implemented yet"); }
}  // namespace

DB::DB(std::unique_ptr<internal::DBImpl> impl) : impl_(std::move(impl)) {}
DB::~DB() = default;
Result<std::unique_ptr<DB>> DB::Open(const std::string&, Options) { return Fail(NotYet()); }
Result<void> DB::Close() { return Ok(); }
Result<void> DB::View(const std::function<Result<void>(Tx&)>&) { return Fail(NotYet()); }
Result<void> DB::Update(const std::function<Result<void>(Tx&)>&) { return Fail(NotYet()); }
const std::string& DB::Path() const { return impl_->path; }

Cursor::Cursor(std::unique_ptr<internal::CursorImpl> impl) : impl_(std::move(impl)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;
std::optional<Cursor::Entry> Cursor::First() { return std::nullopt; }
std::optional<Cursor::Entry> Cursor::Seek(std::string_view) { return std::nullopt; }
std::optional<Cursor::Entry> Cursor::Next() { return std::nullopt; }
Result<void> Cursor::Delete() { return Fail(NotYet()); }

std::optional<std::string_view> Bucket::Get(std::string_view) const { return std::nullopt; }
Result<void> Bucket::Put(std::string_view, std::string_view) { return Fail(NotYet()); }
Result<void> Bucket::Delete(std::string_view) { return Fail(NotYet()); }
Result<uint64_t> Bucket::NextSequence() { return Fail(NotYet()); }
uint64_t Bucket::Sequence() const { return 0; }
Bucket* Bucket::GetBucket(std::string_view) { return nullptr; }
Result<Bucket*> Bucket::CreateBucket(std::string_view) { return Fail(NotYet()); }
Result<Bucket*> Bucket::CreateBucketIfNotExists(std::string_view) { return Fail(NotYet()); }
Result<void> Bucket::DeleteBucket(std::string_view) { return Fail(NotYet()); }
Result<void> Bucket::ForEach(const std::function<Result<void>(const Cursor::Entry&)>&) { return Fail(NotYet()); }
Cursor Bucket::NewCursor() { return Cursor(std::make_unique<internal::CursorImpl>()); }
bool Bucket::Writable() const { return false; }

Bucket* Tx::GetBucket(std::string_view) { return nullptr; }
Result<Bucket*> Tx::CreateBucket(std::string_view) { return Fail(NotYet()); }
Result<Bucket*> Tx::CreateBucketIfNotExists(std::string_view) { return Fail(NotYet()); }
Result<void> Tx::DeleteBucket(std::string_view) { return Fail(NotYet()); }
Result<void> Tx::ForEach(const std::function<Result<void>(std::string_view, Bucket&)>&) { return Fail(NotYet()); }
Cursor Tx::NewCursor() { return Cursor(std::make_unique<internal::CursorImpl>()); }
bool Tx::Writable() const { return false; }
uint64_t Tx::ID() const { return 0; }
std::optional<Error> Tx::Err() const { return std::nullopt; }

}  // namespace tarnwick::kv
