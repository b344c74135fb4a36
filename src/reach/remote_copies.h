// What the two remote families share: the ownership of a remote file (its
// source's path, or a name of the source's last listing), and the local
// copies the remote cache downloads, for an export or to be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reach/reach.h"
#include "remote/remote_files.h"

namespace tarnwick::reach {

class RemoteCopies : public Family {
 public:
  // cache is borrowed and outlives the family.
  explicit RemoteCopies(remote::Files& cache) : cache_(cache) {}

  std::optional<std::string> Owned(const sources::LogDescriptor& descriptor,
                                   std::string_view file) override;
  Listing List(const sources::LogDescriptor& descriptor, bool refresh) override;
  Result<Progress> Prepare(const sources::LogDescriptor& descriptor, std::string_view file,
                           bool afresh) override;
  Result<Progress> Refetch(const sources::LogDescriptor& descriptor,
                           std::string_view file) override;
  std::optional<Progress> Pending(const sources::LogDescriptor& descriptor,
                                  std::string_view file) override;
  bool Cancel(const sources::LogDescriptor& descriptor, std::string_view file) override;
  std::optional<Error> KeptFailure(const sources::LogDescriptor& descriptor,
                                   std::string_view file) override;

 protected:
  remote::Files& cache() { return cache_; }
  // The copy's state as the callers of reach see it.
  static Progress ProgressOf(const remote::File& file);

 private:
  remote::Files& cache_;
};

}  // namespace tarnwick::reach
