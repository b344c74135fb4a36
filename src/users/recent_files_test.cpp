/*
 * Follows one list through a chain of AddRecentFile calls, so each step starts from the state the
 * one before left behind. It covers the limit, reopening, two local sources sharing a path, and a
 * remote source with that same path.
 */
#include "users/recent_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::users {
namespace {

using sources::LogDescriptor;
using sources::LogProtocol;

LogDescriptor Source(sources::LogId id, LogProtocol protocol, std::string path,
                     std::string server = "") {
  LogDescriptor d;
  d.id = id;
  d.protocol = protocol;
  d.path = std::move(path);
  d.server = std::move(server);
  return d;
}

encoding::Time At(int64_t seconds) { return encoding::Time::FromUnix(1'700'000'000 + seconds); }

TEST(RecentFilesTest, KeepTheSevenNewest) {
  LogDescriptor local = Source(1, LogProtocol::kLocal, "/var/log/");
  LogDescriptor otherLocal = Source(2, LogProtocol::kLocal, "/var/");
  LogDescriptor ssh = Source(3, LogProtocol::kSsh, "/var/log/", "s");

  std::vector<RecentFile> files;
  // Eight files at seconds 0 to 7: the eighth call pushes out f0, which leaves f1 to f7.
  for (int i = 0; i < 8; ++i)
    files = AddRecentFile(files, local, "/var/log/f" + std::to_string(i), At(i));
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(files.front().path, "/var/log/f1");
  EXPECT_EQ(files.back().path, "/var/log/f7");

  // Reopened: moved to the end, not added.
  files = AddRecentFile(files, local, "/var/log/f3", At(10));
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(files.back().path, "/var/log/f3");
  EXPECT_EQ(files.back().lastOpen, At(10));
  EXPECT_EQ(files.front().path, "/var/log/f1");

  // The same local path through another local source: the same entry.
  files = AddRecentFile(files, otherLocal, "/var/log/f1", At(11));
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(files.back().path, "/var/log/f1");
  // The entry keeps id 1 although source 2 reopened it.
  EXPECT_EQ(files.back().id, 1u);

  // The same path on a remote source is another file.
  files = AddRecentFile(files, ssh, "/var/log/f1", At(12));
  // The new entry pushes out f2, by now the oldest, since f1 and f3 were reopened.
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(files.back().id, 3u);
  EXPECT_EQ(files.back().protocol, LogProtocol::kSsh);
  // The local f1 from second 11 still stands just before the remote one.
  EXPECT_EQ(files[files.size() - 2].id, 1u);
  for (size_t i = 1; i < files.size(); ++i)
    EXPECT_LE(files[i - 1].lastOpen.Unix(), files[i].lastOpen.Unix());
}

}  // namespace
}  // namespace tarnwick::users
