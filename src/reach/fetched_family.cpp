#include "reach/fetched_family.h"

#include "engine/local_virtual_file.h"
#include "logging/logger.h"
#include "reach/remote_copies.h"

namespace tarnwick::reach {

namespace {

class FetchedFamily : public RemoteCopies {
 public:
  using RemoteCopies::RemoteCopies;

  Abilities What() const override {
    return Abilities{.read = ReadWay::kFromCopy, .exportWay = ExportWay::kFromCopy};
  }

  // Starts the download when there is none; the file is there to read once
  // the copy is complete, and until then copy tells how far it has come or
  // why it failed.
  Result<Opened> Open(const sources::LogDescriptor& descriptor, std::string_view file) override {
    Result<Progress> copy = Prepare(descriptor, file, false);
    if (!copy) return Fail(copy.error());
    Opened opened;
    opened.path = *Owned(descriptor, file);
    opened.abilities = What();
    opened.copy = *copy;
    if (!copy->done || copy->failed) return opened;
    auto local = std::make_unique<engine::LocalVirtualFile>(copy->localPath);
    if (Result<void> open = local->OpenFile(); !open) return Fail(open.error());
    opened.file = std::move(local);
    return opened;
  }
};

class CopiesUpkeep : public Upkeep {
 public:
  CopiesUpkeep(remote::Files& cache, logging::Logger& logger) : cache_(cache), logger_(logger) {}
  void Purge() override {
    if (auto purged = cache_.Purge(); !purged)
      logger_.Warnf("Could not purge remote files: %v", purged.error());
  }

 private:
  remote::Files& cache_;
  logging::Logger& logger_;
};

}  // namespace

std::shared_ptr<Upkeep> NewCopiesUpkeep(remote::Files& cache, logging::Logger& logger) {
  return std::make_shared<CopiesUpkeep>(cache, logger);
}

std::shared_ptr<Family> NewFetchedFamily(remote::Files& cache) {
  return std::make_shared<FetchedFamily>(cache);
}

}  // namespace tarnwick::reach
