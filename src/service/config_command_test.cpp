// `tarnwick config` in this process, against data folders of its own.
#include "service/config_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "kv/db.h"
#include "logging/manager.h"
#include "sessions/store.h"
#include "settings/settings.h"
#include "testing/temp_dir.h"
#include "users/user_manager.h"

namespace tarnwick::service {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Accepted values here are at least 1, the lower limit of both settings, so 0 can stand for a
// refusal. The leading zero in 08080 does not switch to octal. 4294967297 is 2^32 + 1 and would
// become a valid 1 if it were cut to 32 bits, so the range has to be checked before narrowing.
TEST(ParseSettingValueTest, AcceptsWholeNumbersInRangeOnly) {
  struct Case {
    std::string_view key;
    std::string_view text;
    int32_t want;  // 0: refused
  } cases[] = {
      {"admin.port", "1714", 1714},   {"admin.port", "1", 1},
      {"admin.port", "65535", 65535}, {"admin.port", "08080", 8080},
      {"admin.port", "0", 0},         {"admin.port", "65536", 0},
      {"admin.port", "-1", 0},        {"admin.port", "+80", 0},
      {"admin.port", " 80", 0},       {"admin.port", "80 ", 0},
      {"admin.port", "8o", 0},        {"admin.port", "", 0},
      {"admin.port", "1e3", 0},       {"admin.port", "99999999999", 0},
      {"page.size", "1", 1},          {"page.size", "10000", 10000},
      {"page.size", "10001", 0},      {"page.size", "0", 0},
      {"page.size", "4294967297", 0},
  };
  for (const auto& c : cases) {
    auto setting = FindConfigSetting(c.key);
    ASSERT_TRUE(setting.has_value());
    auto value = ParseSettingValue(*setting, c.text);
    if (c.want != 0) {
      ASSERT_TRUE(value.has_value()) << c.key << " " << c.text << ": " << value.error().Message();
      EXPECT_EQ(*value, c.want) << c.key << " " << c.text;
    } else {
      ASSERT_FALSE(value.has_value()) << c.key << " '" << c.text << "'";
      std::string range = c.key == "admin.port" ? "from 1 to 65535" : "from 1 to 10000";
      // The error quotes the text exactly as given: " 80" keeps its space, and the empty text
      // leaves the message ending in "not " with nothing after it.
      EXPECT_EQ(value.error().Message(), std::string(c.key) + " must be a whole number " + range +
                                             ", not " + std::string(c.text));
    }
  }
}

// Keys match whole and with their case: neither "admin.Port" nor the prefix "page" finds a
// setting. The empty key is refused the same way, which leaves "Unknown setting : the settings are
// ...".
TEST(ParseSettingValueTest, UnknownKeyNamesTheKnownOnes) {
  for (std::string_view key : {"admin.Port", "page", "", "debug.log"}) {
    auto setting = FindConfigSetting(key);
    ASSERT_FALSE(setting.has_value()) << key;
    EXPECT_EQ(setting.error().Message(), "Unknown setting " + std::string(key) +
                                             ": the settings are admin.port and page.size");
  }
}

// Gives each test a temporary folder and runs commands against the data folder in it. The data
// file can be open only once at a time, so Run, WithStores and SessionCount close what they open
// before they return. A test calls them one after another; a Run inside a WithStores callback
// would find the file held.
class ConfigCommandTest : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // input: what standard input holds (a file, not a terminal).
  Outcome Run(std::vector<std::string> args, const std::string& input = "") {
    std::string outPath = dir_.Join("out");
    std::string errPath = dir_.Join("err");
    std::string inPath = dir_.Join("in");
    testing::WriteFile(inPath, input);
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int inFd = open(inPath.c_str(), O_RDONLY);
    // The values follow the field order of ConfigEnv: out, err, then in. Data() is only the
    // default folder, which a --data among args overrides.
    ConfigEnv env{"tarnwick", Data(), outFd, errFd, inFd};
    int status = RunConfig(args, env);
    close(outFd);
    close(errFd);
    close(inFd);
    return {status, ReadFile(outPath), ReadFile(errPath)};
  }

  std::string Data() const { return dir_.Join("data"); }
  std::string DataFile() const { return dir_.Join("data/tarnwick.dat"); }

  // Runs fn over the stores of the data file, as the service would see them.
  void WithStores(
      const std::function<void(kv::DB&, settings::Settings&, users::UserManager&)>& fn) {
    auto db = kv::DB::Open(DataFile());
    // An ASSERT that fails here returns from WithStores only, and one inside fn returns from fn
    // only; the calling test goes on after it.
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    auto log = logging::Manager::NewFile("/dev/null", {{"tarnwick", "Tarnwick", logging::kOff}});
    auto settings = settings::NewSettings(**db, *(*log)->ForCategory("tarnwick"));
    ASSERT_TRUE(settings.has_value());
    auto users = users::NewUserManager(**db, nullptr);
    ASSERT_TRUE(users.has_value());
    fn(**db, **settings, **users);
    // The stores were built on the database, so they go first and the database closes last. The
    // reset() acts on the owning pointer inside the Result. Leaving the file open would make the
    // next Run refuse it as in use.
    users->reset();
    settings->reset();
    (void)(*db)->Close();
  }

  // Sessions stored in the session file.
  int SessionCount() {
    auto db = sessions::OpenSessionFile(Data() + "/sessions.dat");
    EXPECT_TRUE(db.has_value());
    auto store = sessions::NewWithoutCookieEncryption(**db, {});
    // Counts through the expiry predicate: it is called for the stored sessions and answers false,
    // so that none is picked for removal.
    int count = 0;
    (void)(*store)->ExpireSessions([&](const sessions::SessionInfo&) {
      ++count;
      return false;
    });
    store->reset();
    (void)(*db)->Close();
    return count;
  }

  // The error line after its date and time.
  static std::string Reason(const std::string& err) {
    // The stamp and the space after it take 20 characters. A text of 20 or fewer comes back whole,
    // so that a failed comparison shows what was there and substr is not given a start past the
    // end.
    return err.size() > 20 ? err.substr(20) : err;
  }

  // Makes the folder but no data file: get and reset-login need the folder to exist, while a
  // missing file is a case some tests are about.
  void SetUp() override { std::filesystem::create_directory(Data()); }

  TempDir dir_;
};

// A folder without a data file is not an error for get: it answers with the defaults, 1714 and 10,
// and must not create the file by reading it.
TEST_F(ConfigCommandTest, GetGivesTheDefaultWithoutMakingAFile) {
  EXPECT_EQ(Run({"get", "admin.port"}).out, "1714\n");
  EXPECT_EQ(Run({"get", "page.size"}).out, "10\n");
  EXPECT_FALSE(std::filesystem::exists(DataFile()));
}

TEST_F(ConfigCommandTest, SetStoresWhatGetAndTheServiceRead) {
  auto set = Run({"set", "admin.port", "8080"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out + set.err, "");
  EXPECT_EQ(Run({"set", "page.size", "250"}).status, 0);
  EXPECT_EQ(Run({"get", "admin.port"}).out, "8080\n");
  EXPECT_EQ(Run({"get", "page.size"}).out, "250\n");
  EXPECT_EQ(std::filesystem::status(DataFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  WithStores([](kv::DB&, settings::Settings& settings, users::UserManager&) {
    // The fallback 0 lies outside both ranges, so a value that was not stored under the key the
    // service reads would show here instead of passing as a default.
    EXPECT_EQ(settings.Int(settings::kAdminPort, 0), 8080);
    EXPECT_EQ(settings.Int(settings::kPageSize, 0), 250);
  });
}

TEST_F(ConfigCommandTest, RefusedValuesChangeNothing) {
  ASSERT_EQ(Run({"set", "page.size", "40"}).status, 0);
  const std::string before = ReadFile(DataFile());
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"set", "page.size", "10001"},
       "page.size must be a whole number from 1 to 10000, not 10001"},
      {{"set", "page.size", "0"}, "page.size must be a whole number from 1 to 10000, not 0"},
      {{"set", "admin.port", "70000"},
       "admin.port must be a whole number from 1 to 65535, not 70000"},
      {{"set", "admin.port", "http"},
       "admin.port must be a whole number from 1 to 65535, not http"},
      {{"set", "user.name", "x"},
       "Unknown setting user.name: the settings are admin.port and page.size"},
      {{"get", "PAGE.SIZE"},
       "Unknown setting PAGE.SIZE: the settings are admin.port and page.size"},
  };
  for (const auto& c : cases) {
    auto outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.reason;
    EXPECT_EQ(Reason(outcome.err), c.reason + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(ReadFile(DataFile()), before);
  EXPECT_EQ(Run({"get", "page.size"}).out, "40\n");
}

TEST_F(ConfigCommandTest, RefusesWhileTheFileIsHeld) {
  ASSERT_EQ(Run({"set", "admin.port", "9000"}).status, 0);
  // This open takes the exclusive lock inside the test process itself, so the commands below must
  // be refused although they run in the same process.
  auto held = kv::DB::Open(DataFile());
  ASSERT_TRUE(held.has_value());
  const std::string reason = "The data file " + DataFile() +
                             " is in use by a running Tarnwick: stop it first (tarnwick stop, or "
                             "Ctrl+C for tarnwick run)\n";
  // The first element spells out its type because the bare brace lists after it give the compiler
  // nothing to deduce the list's type from.
  for (std::vector<std::string> args : {std::vector<std::string>{"get", "admin.port"},
                                        {"set", "admin.port", "9001"},
                                        {"reset-login"}}) {
    auto outcome = Run(args);
    EXPECT_EQ(outcome.status, 1) << args[0];
    EXPECT_EQ(Reason(outcome.err), reason);
  }
  (void)(*held)->Close();
  // The value is still 9000, so the refused set of 9001 left nothing behind, and closing the
  // holder is enough to let commands in again.
  EXPECT_EQ(Run({"get", "admin.port"}).out, "9000\n");
}

// get and reset-login read a folder that must exist; set makes it (and its
// parents) as the service would, private to its owner.
TEST_F(ConfigCommandTest, MissingDataFolder) {
  const std::string nowhere = dir_.Join("nowhere");
  auto outcome = Run({"--data", nowhere, "get", "page.size"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Reason(outcome.err), "Could not find Tarnwick data directory: " + nowhere + "\n");
  EXPECT_FALSE(std::filesystem::exists(nowhere));

  const std::string nested = dir_.Join("new/data");
  ASSERT_EQ(Run({"--data", nested, "set", "page.size", "20"}).status, 0);
  EXPECT_EQ(Run({"--data", nested, "get", "page.size"}).out, "20\n");
  for (const std::string& folder : {dir_.Join("new"), nested}) {
    auto perms = std::filesystem::status(folder).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << folder;
  }
}

// The option may stand between the subcommand and its arguments or after them, and does not count
// as one of them. The last get, without the option, shows that the 77 did not reach the default
// folder.
TEST_F(ConfigCommandTest, DataOptionNamesTheFolder) {
  std::filesystem::create_directory(dir_.Join("other"));
  ASSERT_EQ(Run({"set", "--data", dir_.Join("other"), "page.size", "77"}).status, 0);
  EXPECT_EQ(Run({"get", "page.size", "--data", dir_.Join("other")}).out, "77\n");
  EXPECT_EQ(Run({"get", "page.size"}).out, "10\n");
}

TEST_F(ConfigCommandTest, ResetLoginRemovesTheAccountAndEverySession) {
  WithStores([](kv::DB&, settings::Settings& settings, users::UserManager& users) {
    settings.SetInt(settings::kAdminPort, 8123);
    users::User user;
    user.name = "admin";
    ASSERT_TRUE(user.SetPassword("forgotten"));
    ASSERT_TRUE(users.SaveUser(user));
    ASSERT_TRUE(users.SetColorLines(false));
  });
  {
    auto db = sessions::OpenSessionFile(Data() + "/sessions.dat");
    ASSERT_TRUE(db.has_value());
    auto store = sessions::NewWithoutCookieEncryption(**db, {});
    ASSERT_TRUE(store.has_value());
    // Each pass uses a fresh request that carries no earlier session, so Get hands out a new one
    // and three are stored.
    for (int i = 0; i < 3; ++i) {
      sessions::RequestContext request;
      auto got = (*store)->Get(request, "tarnwick_sid");
      ASSERT_TRUE((*store)->Save(request, *got.session));
    }
    store->reset();
    (void)(*db)->Close();
  }
  ASSERT_EQ(SessionCount(), 3);

  auto outcome = Run({"reset-login"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(
      outcome.out,
      "The login was removed. Open http://localhost:8123/tarnwick in a browser on this machine "
      "to set a new user name and password, with the setup token the service writes to " +
          Data() + "/setup-token at its next start (or use config set-login).\n");
  EXPECT_EQ(SessionCount(), 0);
  WithStores([](kv::DB&, settings::Settings&, users::UserManager& users) {
    EXPECT_FALSE(users.IsUserSet());
    auto preferences = users.GetUserPreferences();
    ASSERT_TRUE(preferences.has_value() && preferences->has_value());
    EXPECT_FALSE((*preferences)->colorLines);  // the preferences stay
  });

  // rfind with start 0 can match only at the beginning, so it tests for a prefix. The port is
  // still 8123 on this second run: the reset kept the settings.
  EXPECT_EQ(Run({"reset-login"}).out.rfind("No login was set. Open http://localhost:8123/", 0), 0u);
}

TEST_F(ConfigCommandTest, ResetLoginWithoutDataFileChangesNothing) {
  auto outcome = Run({"reset-login"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out.rfind("No login was set. Open http://localhost:1714/tarnwick", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(DataFile()));
}

// set-login reads the password as one line of standard input when that is
// no terminal: the line end is not part of it, everything else is.
TEST_F(ConfigCommandTest, SetLoginStoresTheAccountAndEndsEverySession) {
  struct Case {
    std::string input;
    std::string password;
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {" two words \n", " two words "},
      {"crlf\r\n", "crlf"},
      {"no line end", "no line end"},
      {"first\nsecond\n", "first"},
      {std::string(kMaxPasswordBytes, 'p') + "\n", std::string(kMaxPasswordBytes, 'p')},
  };
  // An account must exist beforehand, as the test checks that set-login renames it and keeps id 1.
  // From the second pass on it is already called admin, and only the password changes.
  WithStores([](kv::DB&, settings::Settings& settings, users::UserManager& users) {
    settings.SetInt(settings::kAdminPort, 8123);
    users::User user;
    user.name = "old";
    ASSERT_TRUE(users.SaveUser(user));
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The token and the session are made anew in each pass, because every successful set-login
    // must remove both.
    testing::WriteFile(Data() + "/setup-token", "abc\n");
    {
      // A session from before.
      auto db = sessions::OpenSessionFile(Data() + "/sessions.dat");
      ASSERT_TRUE(db.has_value());
      auto store = sessions::NewWithoutCookieEncryption(**db, {});
      sessions::RequestContext request;
      auto got = (*store)->Get(request, "tarnwick_sid");
      ASSERT_TRUE((*store)->Save(request, *got.session));
      store->reset();
      (void)(*db)->Close();
    }
    auto outcome = Run({"set-login", " admin "}, c.input);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "The login of admin was set. Log in at http://localhost:8123/tarnwick.\n");
    EXPECT_EQ(outcome.err, "") << "no prompt without a terminal";
    EXPECT_EQ(SessionCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(Data() + "/setup-token"));
    WithStores([&](kv::DB&, settings::Settings&, users::UserManager& users) {
      auto user = users.GetUser();
      ASSERT_TRUE(user.has_value() && user->has_value());
      EXPECT_EQ((*user)->id, 1u) << "the account is kept, renamed";
      EXPECT_EQ((*user)->name, "admin");
      EXPECT_TRUE((*user)->CheckPassword(c.password));
      // The line end must not have become part of the password. In the 72-byte case it would be
      // byte 73, which bcrypt itself does not read, so the check must refuse the longer text and
      // not compare only its first 72 bytes.
      EXPECT_FALSE((*user)->CheckPassword(c.password + "\n"));
    });
  }
}

TEST_F(ConfigCommandTest, SetLoginRefusalsChangeNothing) {
  WithStores([](kv::DB&, settings::Settings&, users::UserManager& users) {
    users::User user;
    user.name = "admin";
    ASSERT_TRUE(user.SetPassword("kept"));
    ASSERT_TRUE(users.SaveUser(user));
  });
  // No input at all and an empty line are told apart. Line reading stops at 73 bytes, one more
  // than a password may have: 73 bytes are read and then refused as a password over 72, while 4096
  // bytes already fail in the reading. A name of one space is empty once trimmed.
  struct Case {
    std::string name;
    std::string input;
    std::string reason;
  } cases[] = {
      {"admin", "", "Could not read the password: No input"},
      {"admin", "\n", "The password must not be empty"},
      {"admin", "\r\n", "The password must not be empty"},
      {"admin", std::string(kMaxPasswordBytes + 1, 'p') + "\n",
       "The password is longer than 72 bytes"},
      {"admin", std::string(4096, 'p'),
       "Could not read the password: The line is longer than 73 bytes"},
      {" ", "s3cret\n", "The user name must not be empty"},
  };
  for (const auto& c : cases) {
    auto outcome = Run({"set-login", c.name}, c.input);
    EXPECT_EQ(outcome.status, 1) << c.reason;
    EXPECT_EQ(Reason(outcome.err), c.reason + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  WithStores([](kv::DB&, settings::Settings&, users::UserManager& users) {
    auto user = users.GetUser();
    ASSERT_TRUE(user.has_value() && user->has_value());
    EXPECT_EQ((*user)->name, "admin");
    EXPECT_TRUE((*user)->CheckPassword("kept"));
  });
}

TEST_F(ConfigCommandTest, UsageTexts) {
  // Usage errors carry no date and time, so the whole text is compared without Reason, and their
  // status is 2 where a refused value gives 1.
  const std::string usage =
      "\n\nUsage: tarnwick config [--data DIR] get KEY\n"
      "       tarnwick config [--data DIR] set KEY VALUE\n"
      "       tarnwick config [--data DIR] reset-login\n"
      "       tarnwick config [--data DIR] set-login USER\n"
      "       Keys: admin.port (1-65535), page.size (1-10000)\n";
  // An option with its folder is not a command, so --data x alone still lacks one. Subcommands
  // match with their case, as keys do. A --data at the very end is an error even though get has
  // its one argument.
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{}, "No config command specified"},
      {{"--data", "x"}, "No config command specified"},
      {{"show"}, "Invalid config command: show"},
      {{"GET", "page.size"}, "Invalid config command: GET"},
      {{"get"}, "Wrong number of arguments for config get"},
      {{"set", "page.size"}, "Wrong number of arguments for config set"},
      {{"set", "page.size", "1", "2"}, "Wrong number of arguments for config set"},
      {{"reset-login", "now"}, "Wrong number of arguments for config reset-login"},
      {{"set-login"}, "Wrong number of arguments for config set-login"},
      {{"set-login", "a", "b"}, "Wrong number of arguments for config set-login"},
      {{"get", "page.size", "--data"}, "Missing folder after --data"},
  };
  for (const auto& c : cases) {
    auto outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.reason;
    EXPECT_EQ(outcome.err, c.reason + usage);
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
}  // namespace tarnwick::service
