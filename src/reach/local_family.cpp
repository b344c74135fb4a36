#include "reach/local_family.h"

#include <cerrno>
#include <filesystem>

#include "engine/local_virtual_file.h"
#include "platform/folders.h"
#include "reach/ownership.h"

namespace tarnwick::reach {

namespace {

class LocalFamily : public Family {
 public:
  Abilities What() const override {
    return Abilities{.follow = true, .changeNotification = true, .exportWay = ExportWay::kInPlace};
  }

  std::optional<std::string> Owned(const sources::LogDescriptor& descriptor,
                                   std::string_view file) override {
    return OwnedLocalPath(descriptor, file);
  }

  // A file the source does not name reads as missing when it is gone (a
  // file of a folder that was removed), else as not of this source.
  Result<Opened> Open(const sources::LogDescriptor& descriptor, std::string_view file) override {
    std::optional<std::string> owned = Owned(descriptor, file);
    if (!owned) {
      if (!file.empty() && !platform::Exists(descriptor.ResolvePath(file))) {
        return Fail(ErrnoError("open " + std::string(file), ENOENT));
      }
      return Fail(NotOfThisSource());
    }
    auto local = std::make_unique<engine::LocalVirtualFile>(*owned);
    if (Result<void> opened = local->OpenFile(); !opened) return Fail(opened.error());
    return Opened{std::move(local), *owned, What(), std::nullopt};
  }

  Listing List(const sources::LogDescriptor& descriptor, bool) override {
    Listing listing;
    for (const std::string& path : descriptor.Files()) {
      listing.files.push_back(std::filesystem::path(path).filename().string());
    }
    return listing;
  }

  // A local file is its own copy.
  Result<Progress> Prepare(const sources::LogDescriptor& descriptor, std::string_view file,
                           bool) override {
    std::optional<std::string> owned = Owned(descriptor, file);
    if (!owned) return Fail(NotOfThisSource());
    Progress progress;
    progress.localPath = *owned;
    progress.done = true;
    return progress;
  }
};

}  // namespace

std::shared_ptr<Family> NewLocalFamily() { return std::make_shared<LocalFamily>(); }

}  // namespace tarnwick::reach
