/*
 * Exercises SetupAccess directly against a temporary data folder, with no service or HTTP around
 * it. The first test walks a token through its life in order (Open, Redeem, Admits, a second Open,
 * Close), each step relying on the state the one before left. The others cover a link at the token
 * file's path, a data folder that is missing or not given, and the exact text of the cookie.
 */
#include "server/api/setup_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;

TEST(SetupAccessTest, OneTokenOneSession) {
  TempDir dir;
  SetupAccess setup(dir.Path());
  EXPECT_FALSE(setup.Redeem("").has_value()) << "no token before Open";
  auto token = setup.Open();
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(ReadFile(setup.FilePath()), *token + "\n");
  struct stat info {};
  ASSERT_EQ(stat(setup.FilePath().c_str(), &info), 0);
  // The mask keeps the setuid, setgid and sticky bits beside the permissions and drops the file
  // type, so none of them may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // One character short, one too long at either end, the right length with other content, and a
  // single NUL byte. None of these attempts may use up the token, which is redeemed below.
  for (const std::string& wrong : {std::string(), token->substr(1), *token + " ", " " + *token,
                                   std::string(token->size(), 'x'), std::string("\0", 1)}) {
    EXPECT_FALSE(setup.Redeem(wrong).has_value()) << wrong;
  }
  // No session exists yet, so an empty id must not match the empty stored one.
  EXPECT_FALSE(setup.Admits(""));
  auto session = setup.Redeem(*token);
  ASSERT_TRUE(session.has_value());
  EXPECT_NE(*session, *token);
  EXPECT_TRUE(setup.Admits(*session));
  EXPECT_FALSE(setup.Admits(session->substr(1)));
  EXPECT_FALSE(setup.Redeem(*token).has_value()) << "used";
  EXPECT_TRUE(setup.Admits(*session)) << "a refused token does not end the session";

  // A new token ends the session; Close ends everything and the file.
  auto next = setup.Open();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *token);
  EXPECT_FALSE(setup.Admits(*session));
  ASSERT_TRUE(setup.Close());
  EXPECT_FALSE(fs::exists(setup.FilePath()));
  EXPECT_FALSE(setup.Redeem(*next).has_value());
  EXPECT_TRUE(setup.Close()) << "closing twice is no error";
}

TEST(SetupAccessTest, ALinkInPlaceOfTheFileIsReplacedNotFollowed) {
  TempDir dir;
  const std::string target = dir.Join("elsewhere");
  tarnwick::testing::WriteFile(target, "untouched");
  SetupAccess setup(dir.Path());
  fs::create_symlink(target, setup.FilePath());
  auto token = setup.Open();
  ASSERT_TRUE(token);
  EXPECT_FALSE(fs::is_symlink(setup.FilePath()));
  EXPECT_EQ(ReadFile(target), "untouched");
  EXPECT_EQ(ReadFile(setup.FilePath()), *token + "\n");
}

TEST(SetupAccessTest, WithoutAFolderNoTokenWorks) {
  TempDir dir;
  SetupAccess unwritable(dir.Join("missing"));
  EXPECT_FALSE(unwritable.Open());
  EXPECT_FALSE(unwritable.Redeem("").has_value());
  SetupAccess none("");
  EXPECT_FALSE(none.Open());
  EXPECT_EQ(none.FilePath(), "");
}

TEST(SetupAccessTest, TheCookieStaysInThisBrowser) {
  EXPECT_EQ(SetupAccess::SessionCookie("abc").String(),
            "tarnwick_setup=abc; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace tarnwick::server
