#include "settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "encoding/test_bytes.h"
#include "kv/db.h"
#include "logging/manager.h"

namespace tarnwick::settings {
namespace {

using encoding::FromHex;
using encoding::Hex;

// The stream buffer is copied whole and in binary mode, so two results can be compared byte for
// byte. An empty file gives an empty text.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A real data file and a real log file in a fresh folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "tarnwick_settings_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto manager = logging::Manager::NewFile((dir_ / "tarnwick.log").string(),
                                             {{"db", "DB", logging::kDebug}});
    ASSERT_TRUE(manager.has_value());
    manager_ = std::move(*manager);
    Open();
  }

  // Takes things down in the reverse order of borrowing: the store refers to the data file and the
  // logger, so it goes first and the log manager last. The check on manager_ covers a SetUp that
  // stopped before creating it.
  void TearDown() override {
    settings_.reset();
    db_.reset();
    if (manager_) (void)manager_->Close();
    std::error_code ignored;
    // The overload with an error code does not throw on a folder that cannot be removed.
    std::filesystem::remove_all(dir_, ignored);
  }

  // Used both by SetUp and by Reopen. The path is the same each time, so a second call finds what
  // the first one stored.
  void Open() {
    auto db = kv::DB::Open((dir_ / "tarnwick.dat").string());
    ASSERT_TRUE(db.has_value()) << db.error().Message();
    db_ = std::move(*db);
    auto settings = NewSettings(*db_, *manager_->ForCategory("db"));
    ASSERT_TRUE(settings.has_value()) << settings.error().Message();
    settings_ = std::move(*settings);
  }

  // Closing through the store closes the data file while db_ still owns the object. The store is
  // then dropped before db_, since it holds a reference to it.
  void Reopen() {
    ASSERT_TRUE(settings_->Close());
    settings_.reset();
    db_.reset();
    Open();
  }

  // The entry's bytes as stored, read past the store.
  std::optional<std::string> Raw(std::string_view key) {
    // Stays empty both when the bucket is missing and when the key is, so tests use value_or where
    // they need text. The bytes are copied into a string inside the transaction, and the result
    // does not depend on it afterwards.
    std::optional<std::string> value;
    auto ok = db_->View([&](kv::Tx& tx) -> Result<void> {
      if (kv::Bucket* bucket = tx.GetBucket(kBucketName)) {
        if (auto stored = bucket->Get(key)) value.emplace(*stored);
      }
      return Ok();
    });
    EXPECT_TRUE(ok);
    return value;
  }

  std::string Log() { return ReadFile(dir_ / "tarnwick.log"); }
  std::string DataFile() { return ReadFile(dir_ / "tarnwick.dat"); }

  std::filesystem::path dir_;
  std::unique_ptr<logging::Manager> manager_;
  std::unique_ptr<kv::DB> db_;
  std::unique_ptr<Settings> settings_;
};

TEST_F(SettingsTest, FreshFileGivesDefaultsThenStoredIntegers) {
  EXPECT_EQ(settings_->Int(kAdminPort, kDefaultAdminPort), 1714);
  EXPECT_EQ(settings_->Int(kPageSize, kDefaultPageSize), 10);
  EXPECT_FALSE(settings_->Contains(kAdminPort));

  settings_->SetInt(kAdminPort, 8080);
  // 8080 is 0x1F90, so the low byte 90 comes first, then 1F, then two zero bytes.
  EXPECT_EQ(Hex(Raw(kAdminPort).value_or("")), "90 1F 00 00");
  EXPECT_EQ(settings_->Int(kAdminPort, kDefaultAdminPort), 8080);
  EXPECT_TRUE(settings_->Contains(kAdminPort));

  settings_->SetInt64("big", -2);
  // In two's complement -2 is all ones except the lowest bit: FE first, then seven FF bytes.
  EXPECT_EQ(Hex(Raw("big").value_or("")), "FE FF FF FF FF FF FF FF");
  EXPECT_EQ(settings_->Int64("big", 0), -2);
  EXPECT_EQ(Log(), "");
}

TEST_F(SettingsTest, IntegerGettersNeedTheirExactLength) {
  struct Case {
    const char* hex;
    int32_t asInt;    // default 7
    int64_t asInt64;  // default 9
  };
  static const Case kCases[] = {
      {"", 7, 9},
      {"01 02 03", 7, 9},
      {"FF FF FF 7F", INT32_MAX, 9},
      {"00 00 00 80", INT32_MIN, 9},
      {"01 02 03 04 05", 7, 9},
      {"90 1F 00 00 00 00 00 00", 7, 8080},  // written by SetInt64: Int gives its default
      {"00 00 00 00 00 00 00 80", 7, INT64_MIN},
      {"01 02 03 04 05 06 07 08 09", 7, 9},
  };
  for (const Case& c : kCases) {
    settings_->SetBytes("n", FromHex(c.hex));
    EXPECT_EQ(settings_->Int("n", 7), c.asInt) << c.hex;
    EXPECT_EQ(settings_->Int64("n", 9), c.asInt64) << c.hex;
  }
}

TEST_F(SettingsTest, BoolParsesItsTextsOnly) {
  settings_->SetBool("flag", true);
  EXPECT_EQ(Raw("flag"), "true");
  EXPECT_TRUE(settings_->Bool("flag", false));
  settings_->SetBool("flag", false);
  EXPECT_EQ(Raw("flag"), "false");
  EXPECT_FALSE(settings_->Bool("flag", true));

  struct Case {
    const char* text;
    int value;  // 1 true, 0 false, -1 the default
  };
  static const Case kCases[] = {
      {"1", 1},    {"t", 1}, {"T", 1},     {"TRUE", 1},   {"true", 1},  {"True", 1},
      {"0", 0},    {"f", 0}, {"F", 0},     {"FALSE", 0},  {"false", 0}, {"False", 0},
      {"yes", -1}, {"", -1}, {"tRUE", -1}, {"true ", -1}, {"2", -1},
  };
  for (const Case& c : kCases) {
    settings_->SetString("flag", c.text);
    const bool withFalse = settings_->Bool("flag", false);
    const bool withTrue = settings_->Bool("flag", true);
    if (c.value < 0) {
      EXPECT_TRUE(!withFalse && withTrue) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(withFalse, c.value == 1) << '"' << c.text << '"';
      EXPECT_EQ(withTrue, c.value == 1) << '"' << c.text << '"';
    }
  }
  EXPECT_TRUE(settings_->Bool("missing", true));
}

TEST_F(SettingsTest, StringsAreAValueStream) {
  EXPECT_TRUE(settings_->Strings("list").empty());
  const std::vector<std::string> texts = {"a", "b"};
  settings_->SetStrings("list", texts);
  EXPECT_EQ(Hex(Raw("list").value_or("")),
            "0C FF 81 02 01 02 FF 82 00 01 0C 00 00 08 FF 82 00 02 01 61 01 62");
  EXPECT_EQ(settings_->Strings("list"), texts);

  settings_->SetStrings("list", {});
  EXPECT_TRUE(settings_->Strings("list").empty());
  EXPECT_TRUE(settings_->Contains("list"));

  for (const char* hex :
       {"01", "6A 12 9F 00 FF 80 77", "0C FF 81 02 01 02 FF 82 00 01 0C 00 00 08 FF 82 00 05"}) {
    settings_->SetBytes("list", FromHex(hex));
    EXPECT_TRUE(settings_->Strings("list").empty()) << hex;
  }
}

TEST_F(SettingsTest, TimesUseTheBinaryForm) {
  const encoding::Time noon = encoding::Time::FromUnix(1'700'000'000, 123).InFixedZone(3600);
  settings_->SetTime("when", noon);
  EXPECT_EQ(Raw("when").value_or("").size(), 15u);
  EXPECT_EQ(settings_->Time("when", encoding::Time()), noon);
  EXPECT_TRUE(settings_->Time("missing", noon) == noon);

  // No binary form: nothing stored, the reason logged.
  settings_->SetTime("bad", noon.InFixedZone(-60));
  EXPECT_FALSE(settings_->Contains("bad"));
  EXPECT_NE(Log().find("Could not marshal time setting for key [bad]"), std::string::npos) << Log();

  // Undecodable bytes: the default, and a log line.
  settings_->SetString("when", "yesterday");
  EXPECT_EQ(settings_->Time("when", noon), noon);
  EXPECT_NE(Log().find("Could not unmarshal time setting for key [when]"), std::string::npos)
      << Log();
}

TEST_F(SettingsTest, TextsAndBytesAreStoredAsTheyAre) {
  EXPECT_EQ(settings_->String("name", "none"), "none");
  EXPECT_EQ(settings_->Bytes("blob", "none"), "none");
  // The explicit length keeps the zero bytes. Built from the literal alone, the string would end
  // at the first one and be empty.
  const std::string binary("\x00\xFF\x00", 3);
  settings_->SetBytes("blob", binary);
  settings_->SetString("name", "Grüße");
  EXPECT_EQ(settings_->Bytes("blob", ""), binary);
  EXPECT_EQ(settings_->String("name", ""), "Grüße");
  settings_->SetString("name", "");
  EXPECT_TRUE(settings_->Contains("name"));
  // An empty text is a stored value, so the default "none" must not replace it.
  EXPECT_EQ(settings_->String("name", "none"), "");
}

TEST_F(SettingsTest, RemoveOfMissingKeyChangesNothing) {
  settings_->SetInt("kept", 1);
  // Comparing the whole file is stricter than reading the keys back: removing a missing key must
  // leave no trace in the file at all.
  const std::string before = DataFile();
  settings_->Remove("missing");
  EXPECT_EQ(DataFile(), before);
  EXPECT_EQ(Log(), "");

  settings_->Remove("kept");
  EXPECT_FALSE(settings_->Contains("kept"));
  EXPECT_EQ(settings_->Int("kept", 5), 5);
  EXPECT_EQ(Log(), "");
}

TEST_F(SettingsTest, ClearRemovesEverySettingAndSettersWorkAtOnce) {
  const std::vector<std::string> keys = {"a", "b", "admin.port", "list"};
  for (const std::string& key : keys) settings_->SetString(key, "x");
  settings_->Clear();
  for (const std::string& key : keys) EXPECT_FALSE(settings_->Contains(key)) << key;
  // Written straight after Clear, without reopening, so Clear itself has to leave a usable bucket
  // behind.
  settings_->SetInt(kAdminPort, 9000);
  EXPECT_EQ(settings_->Int(kAdminPort, kDefaultAdminPort), 9000);
  EXPECT_EQ(Log(), "");
}

TEST_F(SettingsTest, FailuresAreLoggedNeverReported) {
  // The data file refuses an empty key.
  settings_->SetString("", "x");
  // The log grows through the whole test, so each check below searches for a different text. The
  // empty brackets here are the empty key.
  EXPECT_NE(Log().find("Could not set setting value for key []"), std::string::npos) << Log();

  // Someone removed the bucket: setters log, getters give defaults.
  ASSERT_TRUE(db_->Update([](kv::Tx& tx) { return tx.DeleteBucket(kBucketName); }));
  settings_->SetInt(kAdminPort, 8080);
  EXPECT_NE(Log().find("Could not find bucket: settings"), std::string::npos) << Log();
  EXPECT_EQ(settings_->Int(kAdminPort, kDefaultAdminPort), 1714);
  EXPECT_FALSE(settings_->Contains(kAdminPort));
  settings_->Remove(kAdminPort);  // nothing there: silent

  // Unlike Remove, Clear does log when the bucket is missing.
  settings_->Clear();
  EXPECT_NE(Log().find("Could not delete bucket settings: "), std::string::npos) << Log();

  // A new store puts the bucket back.
  Reopen();
  // Works again because NewSettings, called by Reopen, creates a missing bucket.
  settings_->SetInt(kAdminPort, 8080);
  EXPECT_EQ(settings_->Int(kAdminPort, kDefaultAdminPort), 8080);
}

TEST_F(SettingsTest, ValuesSurviveReopening) {
  settings_->SetInt(kAdminPort, 8080);
  settings_->SetStrings("list", std::vector<std::string>{"x", "y", "z"});
  Reopen();
  EXPECT_EQ(settings_->Int(kAdminPort, kDefaultAdminPort), 8080);
  EXPECT_EQ(settings_->Strings("list"), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(SettingsTest, ClosedStoreGivesDefaultsAndNewSettingsFails) {
  ASSERT_TRUE(settings_->Close());
  EXPECT_EQ(settings_->Int(kAdminPort, kDefaultAdminPort), 1714);
  settings_->SetInt(kAdminPort, 1);
  EXPECT_NE(Log().find("Could not set setting value for key [admin.port]"), std::string::npos)
      << Log();

  auto again = NewSettings(*db_, *manager_->ForCategory("db"));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Message().starts_with("Could not create bucket: "))
      << again.error().Message();
}

// Readers run beside the writer and see either the old or the new value.
TEST_F(SettingsTest, ReadersSeeOldOrNewValue) {
  // Stored before the readers start, so the default -1 can only mean a failed read and counts as
  // bad.
  settings_->SetInt64("n", 1);
  std::atomic<bool> done = false;
  std::atomic<int> bad = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const int64_t value = settings_->Int64("n", -1);
        // Readers only count. The one expectation is checked on the main thread, after they are
        // joined.
        if (value != 1 && value != 2) ++bad;
      }
    });
  }
  // Alternates 2 and 1, beginning with 2, so each write changes the value under the readers.
  for (int i = 0; i < 40; ++i) settings_->SetInt64("n", i % 2 == 0 ? 2 : 1);
  done = true;
  // The threads hold references to done and bad, so they must end before these locals go away.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace tarnwick::settings
