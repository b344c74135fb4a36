// Which file of a source a request may read. A request names a source and
// a file; the file is read only when the source names it, so no request
// reaches a file of this machine or of a remote server that the source
// does not list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/log_descriptor.h"

namespace tarnwick::reach {

// The file a request names, as the source sees it: for the user log (id 0)
// its own path whatever the request says; for a local source the request's
// file with "~" expanded; for a remote source the request's file unchanged
// (a path on the server).
std::string resolveDescriptorPath(const sources::LogDescriptor& descriptor, std::string_view file);

// The local file a request may read through a local source, or nullopt
// when the file does not belong to it: a single-file source reads only its
// own path, a multi-file source only a file its Files() would list now
// (compared after "." and ".." segments are resolved; only that one file
// is looked at, no folder is listed), the user log only itself.
std::optional<std::string> OwnedLocalPath(const sources::LogDescriptor& descriptor,
                                          std::string_view file);

// The path on the server a request may read through a remote source, or
// nullopt when the file does not belong to it: a single-file source reads
// only its own path; a multi-file source only its folder part (the path up
// to its last "/") joined with one of the names of its last listing, a
// name holding no "/" and being neither "." nor "..".
std::optional<std::string> OwnedRemotePath(const sources::LogDescriptor& descriptor,
                                           std::string_view file,
                                           const std::vector<std::string>& listed);

}  // namespace tarnwick::reach
