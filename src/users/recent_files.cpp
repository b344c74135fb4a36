/*
 * Takes the list by value and returns the updated one: an entry is stamped or appended, then
 * sorting puts the newest last, so trimming from the front drops the oldest.
 */
#include "users/recent_files.h"

#include <algorithm>

namespace tarnwick::users {

namespace {

bool Before(const encoding::Time& a, const encoding::Time& b) {
  if (a.SecondsSinceYearOne() != b.SecondsSinceYearOne())
    return a.SecondsSinceYearOne() < b.SecondsSinceYearOne();
  return a.Nanosecond() < b.Nanosecond();
}

}  // namespace

std::vector<RecentFile> AddRecentFile(std::vector<RecentFile> files,
                                      const sources::LogDescriptor& descriptor,
                                      const std::string& path, const encoding::Time& now) {
  auto match = std::ranges::find_if(files, [&](const RecentFile& file) {
    if (file.id == descriptor.id && file.path == path) return true;
    return descriptor.IsLocal() && file.protocol == sources::LogProtocol::kLocal &&
           file.path == path;
  });
  if (match != files.end()) {
    // Only the time changes; a local entry keeps the id of the source that first opened it.
    match->lastOpen = now;
  } else {
    files.push_back(RecentFile{path, descriptor.id, descriptor.protocol, now});
  }
  std::ranges::stable_sort(files, [](const RecentFile& a, const RecentFile& b) {
    return Before(a.lastOpen, b.lastOpen);
  });
  // With 8 entries and a limit of 7, one goes; the size check keeps end() - 7 inside the list.
  if (files.size() > kMaxRecentFiles) files.erase(files.begin(), files.end() - kMaxRecentFiles);
  return files;
}

}  // namespace tarnwick::users
