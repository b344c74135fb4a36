#include "reach/fetched_family.h"

#include "engine/local_virtual_file.h"
#include "reach/remote_copies.h"

namespace tarnwick::reach {

namespace {

class FetchedFamily : public RemoteCopies {
 public:
  using RemoteCopies::RemoteCopies;

  Abilities What() const override { return Abilities{.exportWay = ExportWay::kFromCopy}; }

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

}  // namespace

std::shared_ptr<Family> NewFetchedFamily(remote::Files& cache) { return std::make_shared<FetchedFamily>(cache); }

}  // namespace tarnwick::reach
