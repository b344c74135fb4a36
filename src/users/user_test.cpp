#include "users/user.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "users/password.h"

namespace tarnwick::users {
namespace {

TEST(ViewModeTest, ParseAndString) {
  struct Case {
    std::string_view text;
    ViewMode want;
  };
  static const Case kCases[] = {
      {"Modern", ViewMode::kModern},   {"modern", ViewMode::kModern},
      {"Classic", ViewMode::kClassic}, {"CLASSIC", ViewMode::kClassic},
      {"cLaSsIc", ViewMode::kClassic}, {"grid", ViewMode::kModern},
      {"", ViewMode::kModern},         {"Classic ", ViewMode::kModern},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ParseViewMode(c.text), c.want) << "text '" << c.text << "'";
  EXPECT_EQ(String(ViewMode::kModern), "Modern");
  EXPECT_EQ(String(ViewMode::kClassic), "Classic");
  EXPECT_EQ(String(static_cast<ViewMode>(7)), "Unknown");
}

TEST(UserTest, StateAndText) {
  User user;
  EXPECT_TRUE(user.IsNew());
  EXPECT_FALSE(user.HasPassword());
  EXPECT_EQ(user.String(), "[Id=0, Name=]");
  user.id = 12;
  user.name = "admin";
  user.passHash = "x";
  EXPECT_FALSE(user.IsNew());
  EXPECT_TRUE(user.HasPassword());
  EXPECT_EQ(user.String(), "[Id=12, Name=admin]");
  EXPECT_TRUE(user.updated.IsZero());
}

// Each bcrypt hash costs tens of milliseconds (more under sanitizers), so the
// password behaviour is shown with as few hashes as possible.
TEST(UserTest, SetPasswordHashesWithBcryptAndRoundTrips) {
  // Exactly as long as bcrypt allows: every byte must take part.
  const std::string password = std::string(71, 'p') + "!";
  ASSERT_EQ(password.size(), kMaxPasswordBytes);

  User user;
  ASSERT_TRUE(user.SetPassword(password));
  EXPECT_EQ(user.passHash.size(), 60u);
  EXPECT_TRUE(user.passHash.starts_with("$2a$10$")) << user.passHash;
  EXPECT_TRUE(user.HasPassword());

  EXPECT_TRUE(user.CheckPassword(password));
  EXPECT_FALSE(user.CheckPassword(std::string(71, 'p') + "?"));  // the last byte counts
  // Longer passwords never match, also when their first 72 bytes do.
  EXPECT_FALSE(user.CheckPassword(password + "tail"));
  EXPECT_FALSE(user.CheckPassword(""));

  const std::string first = user.passHash;
  ASSERT_TRUE(user.SetPassword(password));
  EXPECT_NE(user.passHash, first) << "a fresh salt for every hash";

  ASSERT_TRUE(user.SetPassword(""));
  EXPECT_EQ(user.passHash, "");
  EXPECT_FALSE(user.HasPassword());
  EXPECT_FALSE(user.CheckPassword(""));
}

TEST(UserTest, SetPasswordRefusesWhatBcryptWouldIgnoreAndKeepsOldHash) {
  struct Case {
    std::string password;
    std::string error;
  };
  const Case kCases[] = {
      {std::string(73, 'x'), "password is longer than 72 bytes"},
      {std::string(500, 'x'), "password is longer than 72 bytes"},
      {std::string("abc\0def", 7), "password contains a NUL byte"},
  };
  for (const Case& c : kCases) {
    User user;
    user.passHash = "old";
    auto result = user.SetPassword(c.password);
    ASSERT_FALSE(result) << "size " << c.password.size();
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_EQ(result.error().Kind(), ErrorKind::kInvalidArgument);
    EXPECT_EQ(user.passHash, "old") << "the hash must stay as it was";
  }
}

TEST(PasswordTest, HashFailureIsReported) {
  auto hash = HashPassword("secret", 99);  // bcrypt's cost stops at 31
  ASSERT_FALSE(hash);
  EXPECT_TRUE(hash.error().Message().starts_with("could not hash password: "))
      << hash.error().Message();
}

TEST(PasswordTest, MalformedHashesNeverMatch) {
  static const char* const kHashes[] = {
      "",
      "secret",
      "$2a$10$",
      "*0",
      "$1$abcdefgh$0123456789012345678901",
      "$2a$10$0123456789012345678901234567890123456789012345678901",  // 59 characters
  };
  for (const char* hash : kHashes) EXPECT_FALSE(CheckPassword(hash, "secret")) << hash;
  // The right length, but not a hash libxcrypt can read.
  EXPECT_FALSE(CheckPassword("$2a$10$" + std::string(53, '!'), "secret"));
}

// A login with a wrong name checks the password against a dummy hash: it
// must be one bcrypt really computes (not refused at once as malformed), at
// the stored hash's cost.
TEST(PasswordTest, DummyHashCostsWhatTheStoredHashCosts) {
  auto stored = HashPassword("secret");
  ASSERT_TRUE(stored);
  const std::pair<std::string, std::string> cases[] = {
      {*stored, stored->substr(0, 7)},
      {"$2b$12$" + stored->substr(7), "$2b$12$"},
      {"", "$2a$10$"},
      {"not a hash", "$2a$10$"},
  };
  for (const auto& [like, prefix] : cases) {
    std::string dummy = DummyHash(like);
    EXPECT_EQ(dummy.size(), 60u) << like;
    EXPECT_TRUE(dummy.starts_with(prefix)) << like << " -> " << dummy;
    EXPECT_FALSE(CheckPassword(dummy, "secret")) << like;
    auto data = std::make_unique<crypt_data>();  // 32 KB: not on the stack
    const char* computed = crypt_r("secret", dummy.c_str(), data.get());
    ASSERT_NE(computed, nullptr) << like;
    EXPECT_EQ(std::string(computed).substr(0, 29), dummy.substr(0, 29))
        << "bcrypt ran with the dummy's salt: " << like;
  }
}

}  // namespace
}  // namespace tarnwick::users
