/*
 * Checks the folder functions against real files, links and modes in temporary folders. Tests that
 * depend on the umask or on a folder's permissions put them back before asserting, so a failed
 * check leaves nothing changed behind. The ownership test needs root, while the permission-denied
 * check needs an ordinary user, so no single run covers both.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempDir;

// The mask keeps the set-id and sticky bits along with the permissions, so an unexpected one would
// show up in a comparison.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(FoldersTest, DataFolderUnderVarLib) {
  EXPECT_EQ(CommonAppDataPath().value(), "/var/lib");
  EXPECT_EQ(ProgramDataPath().value(), "/var/lib/tarnwick");
}

TEST(FoldersTest, CreateDataFolderMakesParentsPrivate) {
  TempDir dir;
  // Whatever umask the test runs under, the folder must not become more
  // open than 0700.
  mode_t oldMask = umask(0);
  std::string leaf = dir.Join("a/b/c");
  Result<void> created = CreateDataFolder(leaf);
  umask(oldMask);
  ASSERT_TRUE(created) << created.error().Message();
  // The parents are checked as well as the leaf, since each level comes from its own mkdir call.
  for (const std::string& path : {dir.Join("a"), dir.Join("a/b"), leaf}) {
    EXPECT_EQ(modeOf(path), 0700u) << path;
  }
  // Existing folders are fine, with or without a trailing slash.
  EXPECT_TRUE(CreateDataFolder(leaf));
  EXPECT_TRUE(CreateDataFolder(leaf + "/"));
}

TEST(FoldersTest, CreateDataFolderErrors) {
  TempDir dir;
  std::string file = dir.Write("file", "x");
  struct Case {
    std::string path;
  } cases[] = {{file}, {file + "/below"}, {""}};
  // Each path fails at a different point: the plain file at the final folder check, the path below
  // it in mkdir with ENOTDIR, and the empty path before any system call.
  for (const Case& c : cases) {
    Result<void> created = CreateDataFolder(c.path);
    EXPECT_FALSE(created) << "path: " << c.path;
  }
  // Root passes permission checks regardless of the mode, so the refusal can be seen only as
  // another user.
  if (geteuid() != 0) {
    chmod(dir.Path().c_str(), 0500);
    Result<void> denied = CreateDataFolder(dir.Join("denied"));
    chmod(dir.Path().c_str(), 0700);
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().Message().find("Permission denied"), std::string::npos)
        << denied.error().Message();
  }
}

// What root makes in the folder of the service's own account goes to that
// account; nothing else changes hands.
TEST(FoldersTest, GiveToFolderOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root changes owners";
  constexpr uid_t kService = 61234;  // an account systemd could make
  constexpr gid_t kServiceGroup = 61234;
  auto ownerOf = [](const std::string& path) {
    // lstat reports the owner of a link itself; stat would report its target's and hide a change
    // to the link.
    struct stat info {};
    lstat(path.c_str(), &info);
    return std::pair<uid_t, gid_t>(info.st_uid, info.st_gid);
  };
  TempDir dir;
  const std::string owned = dir.Join("owned");
  const std::string rootOwned = dir.Join("root");
  std::filesystem::create_directory(owned);
  std::filesystem::create_directory(rootOwned);
  ASSERT_EQ(chown(owned.c_str(), kService, kServiceGroup), 0);
  const std::string made = dir.Write("owned/tarnwick.dat", "x");
  const std::string link = owned + "/link.dat";
  std::filesystem::create_symlink(made, link);
  const std::string other = dir.Write("owned/other.dat", "x");
  // Owned by neither root nor the service account, so this file must keep its owner.
  ASSERT_EQ(chown(other.c_str(), 1, 1), 0);
  const std::string inRoot = dir.Write("root/tarnwick.dat", "x");

  ASSERT_TRUE(GiveToFolderOwner(owned, link));
  EXPECT_EQ(ownerOf(link).first, 0u);  // a link is left alone
  ASSERT_TRUE(GiveToFolderOwner(owned, made));
  EXPECT_EQ(ownerOf(made), std::make_pair(kService, kServiceGroup));
  ASSERT_TRUE(GiveToFolderOwner(owned, other));
  EXPECT_EQ(ownerOf(other), std::make_pair(uid_t{1}, gid_t{1}));
  ASSERT_TRUE(GiveToFolderOwner(rootOwned, inRoot));
  EXPECT_EQ(ownerOf(inRoot).first, 0u);
  // The folder has to be the service's: with a root-owned one the function returns success before
  // it looks at the file.
  EXPECT_FALSE(GiveToFolderOwner(owned, owned + "/missing.dat"));
}

TEST(FoldersTest, ExePath) {
  TempDir dir;
  std::string program = dir.Write("prog", "#!/bin/sh\n");
  std::filesystem::create_directory(dir.Join("folder"));
  std::string relative = std::filesystem::relative(program).string();
  // Without a slash ExePath would ignore the text and ask /proc/self/exe, and the relative rows
  // would test the wrong branch.
  ASSERT_NE(relative.find('/'), std::string::npos) << relative;

  struct Case {
    std::string argv0;
    std::string want;       // the path, when it succeeds
    std::string wantError;  // the error, when it fails
  } cases[] = {
      {program, program, ""},
      {relative, program, ""},
      {"./" + relative, program, ""},
      {dir.Join("folder/../prog"), program, ""},
      {dir.Join("folder/./..//prog"), program, ""},
      {dir.Join("folder"), "", dir.Join("folder") + " is directory"},
      {dir.Join("missing"), "", "stat " + dir.Join("missing") + ": No such file or directory"},
  };
  // An empty wantError marks a row that must succeed. The rows through "folder/.." show that dots
  // and double slashes are gone from the result, not merely accepted.
  for (const Case& c : cases) {
    Result<std::string> path = ExePath(c.argv0);
    if (c.wantError.empty()) {
      ASSERT_TRUE(path) << "argv0: " << c.argv0 << ": " << path.error().Message();
      EXPECT_EQ(*path, c.want) << "argv0: " << c.argv0;
    } else {
      ASSERT_FALSE(path) << "argv0: " << c.argv0;
      EXPECT_EQ(path.error().Message(), c.wantError) << "argv0: " << c.argv0;
    }
  }

  // Found through PATH: the running program itself.
  Result<std::string> self = ExePath("platform_test");
  ASSERT_TRUE(self) << self.error().Message();
  // The given name has no slash and is not looked up, so the answer must equal the link that the
  // kernel keeps for this process.
  EXPECT_EQ(*self, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(FoldersTest, FileTests) {
  TempDir dir;
  std::string file = dir.Write("file", "x");
  std::filesystem::create_directory(dir.Join("empty"));
  std::filesystem::create_directory(dir.Join("full"));
  // A name that starts with a dot still counts as content; only "." and ".." are passed over.
  dir.Write("full/.hidden", "");
  std::filesystem::create_symlink(file, dir.Join("link"));
  // stat follows links, so a link to nothing counts as not existing although the link itself is
  // there.
  std::filesystem::create_symlink(dir.Join("missing"), dir.Join("dangling"));

  struct Case {
    std::string path;
    bool exists;
    bool regular;
    bool folder;
  } cases[] = {
      {file, true, true, false},
      {dir.Join("empty"), true, false, true},
      {dir.Join("link"), true, true, false},
      {dir.Join("dangling"), false, false, false},
      {dir.Join("missing"), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exists(c.path), c.exists) << c.path;
    EXPECT_EQ(IsRegularFile(c.path), c.regular) << c.path;
    EXPECT_EQ(IsFolder(c.path), c.folder) << c.path;
  }

  EXPECT_EQ(IsEmptyDir(dir.Join("empty")).value(), true);
  EXPECT_EQ(IsEmptyDir(dir.Join("full")).value(), false);
  // opendir refuses a plain file, so this is an error rather than "not empty".
  EXPECT_FALSE(IsEmptyDir(file));
  EXPECT_FALSE(IsEmptyDir(dir.Join("missing")));
}

}  // namespace
}  // namespace tarnwick::platform
