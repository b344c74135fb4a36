#include "reach/reach.h"

#include "base/format.h"
#include "engine/local_virtual_file.h"
#include "reach/ownership.h"

namespace tarnwick::reach {

namespace {

Error Unsupported(const sources::LogDescriptor& descriptor) {
  return Errorf("Unsupported protocol: %s", std::string(sources::String(descriptor.protocol)));
}

// A protocol with no family: a remote source whose files are the ones it
// names (it has no listing), whose every download fails as unsupported.
class UnsupportedFamily : public Family {
 public:
  Abilities What() const override { return Abilities{.read = ReadWay::kFromCopy}; }
  std::optional<std::string> Owned(const sources::LogDescriptor& descriptor,
                                   std::string_view file) override {
    return OwnedRemotePath(descriptor, resolveDescriptorPath(descriptor, file), {});
  }
  Result<Opened> Open(const sources::LogDescriptor& descriptor, std::string_view) override {
    return Fail(Unsupported(descriptor));
  }
  Listing List(const sources::LogDescriptor& descriptor, bool) override {
    Listing failed;
    failed.error = Unsupported(descriptor);
    return failed;
  }
  Result<Progress> Prepare(const sources::LogDescriptor& descriptor, std::string_view,
                           bool) override {
    return Fail(Unsupported(descriptor));
  }
};

}  // namespace

Reach::Reach() : unsupported_(std::make_shared<UnsupportedFamily>()) {}

Family& Reach::Way(const sources::LogDescriptor& descriptor) const {
  Result<Family*> family = FamilyOf(descriptor);
  return family ? **family : *unsupported_;
}

void Reach::Register(sources::LogProtocol protocol, std::shared_ptr<Family> family) {
  families_[protocol] = std::move(family);
}

std::unique_ptr<engine::VirtualFile> Family::File(const sources::LogDescriptor&,
                                                  const std::string& path) {
  return std::make_unique<engine::LocalVirtualFile>(path);
}

void Reach::AddUpkeep(std::shared_ptr<Upkeep> upkeep) { upkeeps_.push_back(std::move(upkeep)); }

void Reach::Start(boost::asio::any_io_executor timers,
                  boost::asio::any_io_executor blocking) const {
  for (const auto& upkeep : upkeeps_) upkeep->Start(timers, blocking);
}

void Reach::Stop() const {
  for (const auto& upkeep : upkeeps_) upkeep->Stop();
}

void Reach::Purge() const {
  for (const auto& upkeep : upkeeps_) upkeep->Purge();
}

Result<Family*> Reach::FamilyOf(const sources::LogDescriptor& descriptor) const {
  auto found = families_.find(descriptor.protocol);
  if (found == families_.end() || !found->second) {
    return Fail(Unsupported(descriptor));
  }
  return found->second.get();
}

std::optional<std::string> Reach::Owned(const sources::LogDescriptor& descriptor,
                                        std::string_view file) const {
  Result<Family*> family = FamilyOf(descriptor);
  if (!family) return std::nullopt;
  return (*family)->Owned(descriptor, file);
}

Result<Opened> Reach::Open(const sources::LogDescriptor& descriptor, std::string_view file) const {
  Result<Family*> family = FamilyOf(descriptor);
  if (!family) return Fail(family.error());
  return (*family)->Open(descriptor, file);
}

Listing Reach::List(const sources::LogDescriptor& descriptor, bool refresh) const {
  Result<Family*> family = FamilyOf(descriptor);
  if (!family) {
    Listing failed;
    failed.error = family.error();
    return failed;
  }
  return (*family)->List(descriptor, refresh);
}

Result<Progress> Reach::Prepare(const sources::LogDescriptor& descriptor, std::string_view file,
                                bool afresh) const {
  Result<Family*> family = FamilyOf(descriptor);
  if (!family) return Fail(family.error());
  return (*family)->Prepare(descriptor, file, afresh);
}

Error NotOfThisSource() { return Error(std::string(kNotOfThisSource), ErrorKind::kNotFound); }

}  // namespace tarnwick::reach
