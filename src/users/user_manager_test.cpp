/*
 * Runs the manager, and in one test the storage class directly, against a real data file in a
 * scratch folder. Tests change state through the public calls and then check it either through the
 * getters or through Stored, which reads the raw bytes past the manager. Put plants or deletes raw
 * records to imitate damaged files. Building a second manager on the same open data file stands in
 * for a restart, since the cached flag is then worked out afresh from what is stored.
 */
#include "users/user_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "kv/db.h"
#include "logging/manager.h"
#include "testing/temp_dir.h"
#include "users/user_codec.h"
#include "users/user_dao.h"

namespace tarnwick::users {
namespace {

// A fresh data file and a diagnostic log in a scratch folder.
class UserManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = kv::DB::Open(dir_.Join("tarnwick.dat"));
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
    auto logs =
        logging::Manager::NewFile(dir_.Join("tarnwick.log"), {{"db", "DB", logging::kDebug}});
    ASSERT_TRUE(logs);
    logs_ = std::move(*logs);
  }

  // The name must match the category set up in SetUp, where it is enabled down to debug level.
  logging::Logger* logger() { return logs_->ForCategory("db"); }

  // Returns null after a recorded failure, because the ASSERT macros only work in functions
  // returning void; callers therefore assert on the pointer before using it.
  std::unique_ptr<UserManager> NewManager() {
    auto manager = NewUserManager(*db_, logger());
    EXPECT_TRUE(manager) << manager.error().Message();
    return manager ? std::move(*manager) : nullptr;
  }

  // The raw value under key in "userBucket", or nullopt.
  std::optional<std::string> Stored(std::string_view key) {
    std::optional<std::string> value;
    auto ok = db_->View([&](kv::Tx& tx) -> Result<void> {
      kv::Bucket* bucket = tx.GetBucket(kUserBucket);
      if (bucket == nullptr) return Fail("no bucket");
      // Copied into an owned string inside the transaction, so the result does not depend on the
      // bucket's memory after the transaction has ended.
      if (auto found = bucket->Get(key)) value = std::string(*found);
      return Ok();
    });
    EXPECT_TRUE(ok) << ok.error().Message();
    return value;
  }

  void Put(std::string_view key, std::string_view value) {
    auto ok = db_->Update([&](kv::Tx& tx) -> Result<void> {
      // Creates the bucket when needed, so a test can plant a record before the first manager
      // exists.
      auto bucket = tx.CreateBucketIfNotExists(kUserBucket);
      if (!bucket) return Fail(bucket.error());
      // An empty value means "delete this key", so this helper cannot store an empty record.
      if (value.empty()) return (*bucket)->Delete(key);
      return (*bucket)->Put(key, value);
    });
    ASSERT_TRUE(ok) << ok.error().Message();
  }

  UserPreferences Preferences(UserManager& manager) {
    auto preferences = manager.GetUserPreferences();
    EXPECT_TRUE(preferences && preferences->has_value());
    // Falls back to defaults after the failed expectation, so a missing record is reported without
    // dereferencing an empty optional.
    return preferences && *preferences ? **preferences : UserPreferences{};
  }

  std::string Log() {
    // Closes the logs before reading the file, so a test should call this only once the messages
    // it looks for have been logged.
    logs_->Close();
    return testing::ReadFile(dir_.Join("tarnwick.log"));
  }

  // Declared first and so destroyed last: the data file and the log inside the folder are released
  // before it goes.
  testing::TempDir dir_;
  std::unique_ptr<kv::DB> db_;
  std::unique_ptr<logging::Manager> logs_;
};

TEST_F(UserManagerTest, FreshFileHasDefaultPreferencesAndNoUser) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  EXPECT_FALSE(manager->IsUserSet());
  EXPECT_FALSE(Stored(kUserKey));
  // Looks at the raw record to show that the defaults were really written, not just supplied on
  // reading.
  auto stored = Stored(kPreferencesKey);
  ASSERT_TRUE(stored);
  auto decoded = DecodePreferences(*stored);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded,
            (UserPreferences{.view = ViewMode::kModern, .colorLines = true, .recentFiles = {}}));
  auto user = manager->GetUser();
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->has_value());

  // A second start finds the preferences and leaves them alone.
  ASSERT_TRUE(manager->SetViewMode(ViewMode::kClassic));
  auto again = NewManager();
  ASSERT_TRUE(again);
  EXPECT_EQ(Preferences(*again).view, ViewMode::kClassic);
}

TEST_F(UserManagerTest, SaveAndResetUser) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  // Moves away from the default true, so the check after the reset can tell surviving preferences
  // from recreated ones.
  ASSERT_TRUE(manager->SetColorLines(false));

  User admin;
  admin.name = "admin";
  ASSERT_TRUE(admin.SetPassword("s3cret"));
  ASSERT_TRUE(manager->SaveUser(admin));
  EXPECT_EQ(admin.id, 1u);
  EXPECT_TRUE(manager->IsUserSet());
  auto stored = manager->GetUser();
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ(**stored, admin);
  EXPECT_TRUE((*stored)->CheckPassword("s3cret"));
  // Saving does not stamp the time; the field is stored as the caller left it.
  EXPECT_TRUE((*stored)->updated.IsZero());

  // A changed user keeps its id; a new manager sees the stored user.
  admin.name = "Admin";
  // The id is now 1, not 0, so store takes no new sequence number and overwrites the record.
  ASSERT_TRUE(manager->SaveUser(admin));
  EXPECT_EQ(admin.id, 1u);
  EXPECT_TRUE(NewManager()->IsUserSet());

  ASSERT_TRUE(manager->ResetUser());
  EXPECT_FALSE(manager->IsUserSet());
  EXPECT_FALSE(Stored(kUserKey));
  EXPECT_FALSE(Preferences(*manager).colorLines) << "preferences survive a reset";
  ASSERT_TRUE(manager->ResetUser()) << "deleting a missing user is no error";

  User next;
  next.name = "second";
  ASSERT_TRUE(manager->SaveUser(next));
  // The reset deletes the record but not the bucket's sequence, which stood at 1 after the first
  // user, so the next new user gets 2.
  EXPECT_EQ(next.id, 2u) << "ids are never handed out twice";
}

TEST_F(UserManagerTest, SaveUserWithEmptyNameStoresNothing) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  User nameless;
  auto result = manager->SaveUser(nameless);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "invalid user: [Id=0, Name=]");
  EXPECT_FALSE(manager->IsUserSet());
  EXPECT_FALSE(Stored(kUserKey));
  // The name is checked before the store is reached, so no id is assigned.
  EXPECT_EQ(nameless.id, 0u);
}

TEST_F(UserManagerTest, PreferenceSettersChangeOneField) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  const std::vector<RecentFile> files = {
      {.path = "/var/log/a.log",
       .id = 1,
       .protocol = sources::LogProtocol::kLocal,
       .lastOpen = encoding::Time::FromUnix(10)},
      {.path = "x.log",
       .id = 4,
       .protocol = sources::LogProtocol::kSsh,
       .lastOpen = encoding::Time::FromUnix(20)},
  };
  // The setters run one after another and the whole record is compared at the end, so a setter
  // that reset a field written before it would be caught.
  ASSERT_TRUE(manager->SetRecentFiles(files));
  ASSERT_TRUE(manager->SetViewMode(ViewMode::kClassic));
  ASSERT_TRUE(manager->SetColorLines(false));
  EXPECT_EQ(
      Preferences(*manager),
      (UserPreferences{.view = ViewMode::kClassic, .colorLines = false, .recentFiles = files}));
  ASSERT_TRUE(manager->SetRecentFiles({}));
  EXPECT_EQ(Preferences(*manager),
            (UserPreferences{.view = ViewMode::kClassic, .colorLines = false, .recentFiles = {}}));
}

// The view and the colour switch of one request change together; what is
// not given keeps its stored value.
TEST_F(UserManagerTest, ViewAndColorLinesChangeTogether) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  // The cases build on each other in this order. Case 0 stores classic and false; case 1 gives
  // only true, so classic must remain; case 2 gives only modern, so true must remain; case 3 gives
  // nothing and must leave modern and true.
  struct Case {
    std::optional<ViewMode> view;
    std::optional<bool> colorLines;
    ViewMode wantView;
    bool wantColorLines;
  } cases[] = {
      {ViewMode::kClassic, false, ViewMode::kClassic, false},
      {std::nullopt, true, ViewMode::kClassic, true},
      {ViewMode::kModern, std::nullopt, ViewMode::kModern, true},
      {std::nullopt, std::nullopt, ViewMode::kModern, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(manager->SetViewAndColorLines(cases[i].view, cases[i].colorLines)) << "case " << i;
    UserPreferences stored = Preferences(*manager);
    EXPECT_EQ(stored.view, cases[i].wantView) << "case " << i;
    EXPECT_EQ(stored.colorLines, cases[i].wantColorLines) << "case " << i;
  }
}

// Both threads rewrite the same record, each for its own field. If the read were outside the write
// transaction, the later commit could bring back the other field's old value.
TEST_F(UserManagerTest, ConcurrentChangesDoNotOverwriteEachOther) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts from the opposite of both expected values, so a lost change cannot be
    // hidden by the round before.
    ASSERT_TRUE(manager->SetViewMode(ViewMode::kModern));
    ASSERT_TRUE(manager->SetColorLines(true));
    std::thread view([&] { EXPECT_TRUE(manager->SetViewMode(ViewMode::kClassic)); });
    std::thread color([&] { EXPECT_TRUE(manager->SetColorLines(false)); });
    view.join();
    color.join();
    const UserPreferences preferences = Preferences(*manager);
    ASSERT_EQ(preferences.view, ViewMode::kClassic) << "round " << round;
    ASSERT_FALSE(preferences.colorLines) << "round " << round;
  }
}

// Two files opened at once: each change reads and writes the list in one
// transaction, so neither entry is lost.
TEST_F(UserManagerTest, ConcurrentRecentFileChangesKeepBothEntries) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  constexpr int kPerThread = 20;
  auto add = [&](const std::string& prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      // Appends to the list it is handed, which must already hold whatever the other thread has
      // committed.
      EXPECT_TRUE(manager->ChangeRecentFiles([&](std::vector<RecentFile> files) {
        RecentFile file;
        file.path = prefix + std::to_string(i);
        files.push_back(std::move(file));
        return files;
      }));
    }
  };
  std::thread a(add, "a");
  std::thread b(add, "b");
  a.join();
  b.join();
  // Paths a0 to a19 and b0 to b19 make 40 entries. Only the number is checked, as the order in
  // which the threads interleave is not fixed.
  EXPECT_EQ(Preferences(*manager).recentFiles.size(), 2u * kPerThread);
}

TEST_F(UserManagerTest, MissingPreferencesAreRecreatedByAChange) {
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  Put(kPreferencesKey, "");  // deleted, as only a damaged file would have it
  auto none = manager->GetUserPreferences();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // The change starts from the defaults, so the view comes back as modern while the colour switch
  // takes the new value.
  ASSERT_TRUE(manager->SetColorLines(false));
  EXPECT_EQ(Preferences(*manager),
            (UserPreferences{.view = ViewMode::kModern, .colorLines = false, .recentFiles = {}}));
}

TEST_F(UserManagerTest, DamagedPreferencesStopTheStart) {
  Put(kPreferencesKey, "\x03\x02\x00\x01");  // a bare boolean, not a record
  // Calls the factory directly, since NewManager would record the expected failure as a test
  // failure.
  auto manager = NewUserManager(*db_, logger());
  ASSERT_FALSE(manager);
  EXPECT_NE(Log().find("Could not decode preferences: "), std::string::npos);
}

// A damaged account must keep the service closed, not open it to all.
TEST_F(UserManagerTest, DamagedUserCountsAsSetAndReadsFail) {
  Put(kUserKey, "junk");
  // Unlike damaged preferences, a damaged user does not prevent the manager from being made.
  auto manager = NewManager();
  ASSERT_TRUE(manager);
  EXPECT_TRUE(manager->IsUserSet());
  EXPECT_FALSE(manager->GetUser());
  // Two messages are expected for one damaged record: the storage class logs the decode error, and
  // NewUserManager logs what it means for login.
  EXPECT_NE(Log().find("Could not decode user: "), std::string::npos);
  EXPECT_NE(Log().find("Could not read the user; login is refused until it is mended: "),
            std::string::npos);
  // Removing the record mends it.
  ASSERT_TRUE(manager->ResetUser());
  EXPECT_FALSE(manager->IsUserSet());
}

TEST_F(UserManagerTest, DaoErrors) {
  // Built without initialize on a fresh file, so the bucket is missing and each operation up to
  // initialize must say so.
  UserDao dao(*db_, logger());
  User user;
  user.name = "a";
  auto stored = dao.store(user);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().Message(), "could not find bucket: userBucket");
  // A failed store must not leave an id behind in the caller's object.
  EXPECT_EQ(user.id, 0u);
  EXPECT_EQ(dao.getUser().error().Message(), "could not find bucket: userBucket");
  EXPECT_EQ(dao.getUserPreferences().error().Message(), "could not find bucket: userBucket");
  EXPECT_EQ(dao.deleteUser().error().Message(), "could not find bucket: userBucket");
  ASSERT_TRUE(dao.initialize());
  EXPECT_EQ(dao.updatePreferences(nullptr).error().Message(), "expected update function");

  // A change that returns nothing writes nothing.
  const auto before = Stored(kPreferencesKey);
  ASSERT_TRUE(dao.updatePreferences(
      [](std::optional<UserPreferences>) { return std::optional<UserPreferences>(); }));
  // Compares the raw bytes, so even rewriting the record with different content would show.
  EXPECT_EQ(Stored(kPreferencesKey), before);
}

}  // namespace
}  // namespace tarnwick::users
