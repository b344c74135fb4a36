#include "reach/remote_copies.h"

#include <vector>

#include "reach/ownership.h"

namespace tarnwick::reach {

std::optional<std::string> RemoteCopies::Owned(const sources::LogDescriptor& descriptor,
                                               std::string_view file) {
  // A multi-file source's names come from its last listing, so a file it
  // never listed reads as not its own.
  std::vector<std::string> listed;
  if (descriptor.IsMulti()) listed = cache_.List(descriptor, false).files;
  return OwnedRemotePath(descriptor, resolveDescriptorPath(descriptor, file), listed);
}

Listing RemoteCopies::List(const sources::LogDescriptor& descriptor, bool refresh) {
  remote::Files::Listing listed = cache_.List(descriptor, refresh);
  return Listing{std::move(listed.files), listed.listing, std::move(listed.error)};
}

Result<Progress> RemoteCopies::Prepare(const sources::LogDescriptor& descriptor,
                                       std::string_view file, bool afresh) {
  std::optional<std::string> owned = Owned(descriptor, file);
  if (!owned) return Fail(NotOfThisSource());
  // Nothing to forget is no failure: the next fetch starts afresh either way.
  if (afresh) (void)cache_.Discard(descriptor, *owned);
  Result<remote::File> fetched = cache_.Fetch(descriptor, *owned);
  if (!fetched) return Fail(fetched.error());
  return ProgressOf(*fetched);
}

Result<Progress> RemoteCopies::Refetch(const sources::LogDescriptor& descriptor,
                                       std::string_view file) {
  std::optional<std::string> owned = Owned(descriptor, file);
  if (!owned) return Fail(NotOfThisSource());
  Result<remote::File> fetched = cache_.Refetch(descriptor, *owned);
  if (!fetched) return Fail(fetched.error());
  return ProgressOf(*fetched);
}

std::optional<Progress> RemoteCopies::Pending(const sources::LogDescriptor& descriptor,
                                              std::string_view file) {
  std::optional<remote::File> pending =
      cache_.Pending(descriptor, resolveDescriptorPath(descriptor, file));
  if (!pending) return std::nullopt;
  return ProgressOf(*pending);
}

bool RemoteCopies::Cancel(const sources::LogDescriptor& descriptor, std::string_view file) {
  return cache_.Cancel(descriptor, resolveDescriptorPath(descriptor, file));
}

std::optional<Error> RemoteCopies::KeptFailure(const sources::LogDescriptor& descriptor,
                                               std::string_view file) {
  std::optional<remote::File> failed =
      cache_.KeptFailure(descriptor, resolveDescriptorPath(descriptor, file));
  if (!failed) return std::nullopt;
  return failed->error ? *failed->error : Error("Download failed");
}

Progress RemoteCopies::ProgressOf(const remote::File& file) {
  Progress progress;
  progress.localPath = file.localPath;
  progress.done = file.done;
  progress.failed = file.failed;
  progress.error = file.error;
  progress.totalSize = file.totalSize;
  progress.currentSize = file.currentSize;
  return progress;
}

}  // namespace tarnwick::reach
