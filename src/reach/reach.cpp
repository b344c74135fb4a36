#include "reach/reach.h"

#include "base/format.h"

namespace tarnwick::reach {

void Reach::Register(sources::LogProtocol protocol, std::shared_ptr<Family> family) {
  families_[protocol] = std::move(family);
}

Result<Family*> Reach::FamilyOf(const sources::LogDescriptor& descriptor) const {
  auto found = families_.find(descriptor.protocol);
  if (found == families_.end() || !found->second) {
    return Fail(Errorf("Unsupported protocol: %s", std::string(sources::String(descriptor.protocol))));
  }
  return found->second.get();
}

std::optional<std::string> Reach::Owned(const sources::LogDescriptor& descriptor, std::string_view file) const {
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

Result<Progress> Reach::Prepare(const sources::LogDescriptor& descriptor, std::string_view file, bool afresh) const {
  Result<Family*> family = FamilyOf(descriptor);
  if (!family) return Fail(family.error());
  return (*family)->Prepare(descriptor, file, afresh);
}

Error NotOfThisSource() { return Error(std::string(kNotOfThisSource), ErrorKind::kNotFound); }

}  // namespace tarnwick::reach
