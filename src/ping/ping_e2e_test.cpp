// The ping against a real endpoint on 127.0.0.1 that decrypts what it gets,
// and the ping as a task of the web server.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "logging/manager.h"
#include "ping/ping.h"
#include "ping/ping_peer_for_test.h"
#include "platform/device_id_store.h"
#include "server/admin_server.h"
#include "testing/temp_dir.h"

namespace tarnwick::ping {
namespace {

using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::WriteFile;
using testing::PingPeer;
using testing::SeenRequest;

// The key as the settings file writes it, and its bytes.
constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Byte i has the value i, from 0 to 31, the same key that kKeyHex spells in hexadecimal.
std::string KeyBytes() {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  return key;
}

// Asks uname directly and not through the platform helper that Ping uses, so the expected text
// does not come from the code under test.
std::string KernelRelease() {
  utsname name{};
  uname(&name);
  return name.release;
}

class PingTest : public ::testing::Test {
 protected:
  using Clock = std::chrono::system_clock;

  void SetUp() override {
    // The settings file must belong to root; only root can make one.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned settings file";
    std::filesystem::create_directory(Data());
    // Set explicitly, because the mode a new folder gets depends on the process's umask.
    chmod(Data().c_str(), 0700);
  }

  std::string Data() const { return dir_.Join("data"); }
  std::string Settings() const { return dir_.Join("ping.conf"); }
  std::string DeviceIdFile() const { return dir_.Join("data/device-id"); }

  void WriteSettings(const std::string& text, mode_t mode = 0600) {
    WriteFile(Settings(), text);
    chmod(Settings().c_str(), mode);
  }
  void WriteSettingsFor(const PingPeer& peer) {
    // Begins with a comment line, so each test that uses it also shows that such lines are passed
    // over.
    WriteSettings("# usage ping\nurl = " + peer.Url() + "\nkey = " + kKeyHex + "\n");
  }

  Result<void> RunPing(ProductId product = ProductId::kTarnwick) {
    return Ping(product, "2.0.66", PingOptions{Settings(), Data()});
  }

  // What every ping request must look like: POST, empty body, the two
  // headers "-", and a parameter that decrypts to the expected text for
  // an identifier made during the ping.
  static void ExpectPingRequest(const SeenRequest& seen, Clock::time_point before,
                                Clock::time_point after) {
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target.rfind("/v1/ping?d=", 0), 0u) << seen.target;
    EXPECT_EQ(seen.userAgent, "-");
    EXPECT_EQ(seen.contentType, "-");
    EXPECT_EQ(seen.contentLength, "0");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.problem, "");
    auto id = ParseDeviceId(seen.deviceId);
    ASSERT_TRUE(id.has_value() && !id->Empty()) << seen.deviceId;
    EXPECT_GE(id->Time(), std::chrono::floor<std::chrono::milliseconds>(before));
    EXPECT_LE(id->Time(), after);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(id->Time().time_since_epoch())
            .count() %
        1000;
    EXPECT_EQ(seen.plain, std::to_string(millis * 1'000'000) + "-3-2.0.66-3-" + KernelRelease());
  }

  TempDir dir_;
};

TEST_F(PingTest, NoSettingsFileNoPing) {
  // No settings name this peer; it is there to show that no request arrives.
  PingPeer peer(KeyBytes(), 200);
  EXPECT_TRUE(RunPing());
  EXPECT_TRUE(peer.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(DeviceIdFile()));
}

TEST_F(PingTest, WithoutUrlOrKeyThePingIsOff) {
  PingPeer peer(KeyBytes(), 200);
  // The key alone, the URL alone, only a comment and blank line, and an empty file: each is
  // accepted as "off", not reported as an error.
  for (std::string text : {std::string("key = ") + kKeyHex + "\n", "url = " + peer.Url() + "\n",
                           std::string("# nothing yet\n\n"), std::string()}) {
    WriteSettings(text);
    EXPECT_TRUE(RunPing()) << text;
  }
  EXPECT_TRUE(peer.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(DeviceIdFile()));
}

// The file holds a secret: anything but a plain file of root's with mode
// 0600 is refused, and nothing is sent.
TEST_F(PingTest, SettingsFileNotPrivateToRootIsRefused) {
  PingPeer peer(KeyBytes(), 200);
  const std::string refused =
      "Ping settings " + Settings() + " refused: the file must be owned by root and have mode 0600";
  struct Case {
    std::string name;
    std::function<void()> make;
  } cases[] = {
      {"mode 0644", [&] { WriteSettingsFor(peer), chmod(Settings().c_str(), 0644); }},
      {"mode 0640", [&] { WriteSettingsFor(peer), chmod(Settings().c_str(), 0640); }},
      {"mode 0400", [&] { WriteSettingsFor(peer), chmod(Settings().c_str(), 0400); }},
      {"mode 0700", [&] { WriteSettingsFor(peer), chmod(Settings().c_str(), 0700); }},
      {"owner nobody",
       [&] {
         WriteSettingsFor(peer);
         passwd* nobody = getpwnam("nobody");
         ASSERT_NE(nobody, nullptr);
         ASSERT_EQ(chown(Settings().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       }},
      {"symbolic link",
       [&] {
         WriteFile(dir_.Join("real.conf"), "url = " + peer.Url() + "\nkey = " + kKeyHex + "\n");
         chmod(dir_.Join("real.conf").c_str(), 0600);
         std::filesystem::create_symlink(dir_.Join("real.conf"), Settings());
       }},
      {"folder",
       [&] { std::filesystem::create_directory(Settings()), chmod(Settings().c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Settings());
    c.make();
    auto pinged = RunPing();
    ASSERT_FALSE(pinged.has_value()) << c.name;
    EXPECT_EQ(pinged.error().Message(), refused) << c.name;
  }
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(PingTest, MalformedSettingsNameTheLineButNeverTheSecrets) {
  PingPeer peer(KeyBytes(), 200);
  const std::string url = "url = " + peer.Url() + "\n";
  const std::string key = std::string("key = ") + kKeyHex + "\n";
  const std::string file = Settings();
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {url + "key = " + std::string(kKeyHex).substr(2) + "\n",
       "Ping settings " + file + ": the key is not 64 hexadecimal digits"},
      {url + "key = " + std::string(kKeyHex).substr(2) + "zz\n",
       "Ping settings " + file + ": the key is not 64 hexadecimal digits"},
      {key + "url = ftp://127.0.0.1/v1/ping\n",
       "Ping settings " + file + ": the url is not an http or https URL"},
      {key + "url = 127.0.0.1/v1/ping\n",
       "Ping settings " + file + ": the url is not an http or https URL"},
      {url + kKeyHex + "\n", "Ping settings " + file + ": line 2 is not name = value"},
      {"\n" + url + "kee = " + kKeyHex + "\n",
       "Ping settings " + file + ": line 3 names neither url nor key"},
  };
  for (const auto& c : cases) {
    WriteSettings(c.text);
    auto pinged = RunPing();
    ASSERT_FALSE(pinged.has_value()) << c.text;
    EXPECT_EQ(pinged.error().Message(), c.message);
    EXPECT_EQ(pinged.error().Message().find(std::to_string(peer.Port())), std::string::npos);
    EXPECT_EQ(pinged.error().Message().find("0a0b0c"), std::string::npos);
  }
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(PingTest, StoredValidIdentifierSendsNothing) {
  PingPeer peer(KeyBytes(), 200);
  WriteSettingsFor(peer);
  // Made by the real functions, so that Ping finds an identifier it can parse.
  std::string stored = NewDeviceId(std::chrono::system_clock::now())->Text();
  ASSERT_TRUE(platform::StoreDeviceId(Data(), stored));
  EXPECT_TRUE(RunPing());
  EXPECT_TRUE(peer.Requests().empty());
  // The file still holds the same text, with the line feed that storing adds.
  EXPECT_EQ(ReadFile(DeviceIdFile()), stored + "\n");
}

// No identifier, or a stored value that is none: a new one is sent and,
// once the endpoint accepts it, stored in its place.
TEST_F(PingTest, NewIdentifierIsStoredAfterSuccess) {
  struct Case {
    std::optional<std::string> stored;
    int status;
  } cases[] = {
      {std::nullopt, 200},
      {"not an identifier", 201},
      {"", 204},
      {"01", 299},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(no file)"));
    std::filesystem::remove(DeviceIdFile());
    if (c.stored) WriteFile(DeviceIdFile(), *c.stored);
    PingPeer peer(KeyBytes(), c.status);
    WriteSettingsFor(peer);
    auto before = std::chrono::system_clock::now();
    auto pinged = RunPing();
    auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(pinged.has_value()) << pinged.error().Message();
    auto seen = peer.Requests();
    ASSERT_EQ(seen.size(), 1u);
    ExpectPingRequest(seen[0], before, after);
    EXPECT_EQ(ReadFile(DeviceIdFile()), seen[0].deviceId + "\n");
    struct stat info {};
    ASSERT_EQ(stat(DeviceIdFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Accepted once, never again.
    EXPECT_TRUE(RunPing());
    EXPECT_EQ(peer.Requests().size(), 1u);
  }
}

TEST_F(PingTest, RefusedPingLeavesTheStoredValue) {
  struct Case {
    std::optional<std::string> stored;
    int status;
  } cases[] = {
      {"not an identifier", 404},
      {std::nullopt, 404},
      {"no-id", 500},
      {std::nullopt, 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::filesystem::remove(DeviceIdFile());
    if (c.stored) WriteFile(DeviceIdFile(), *c.stored);
    PingPeer peer(KeyBytes(), c.status);
    WriteSettingsFor(peer);
    auto before = std::chrono::system_clock::now();
    auto pinged = RunPing();
    auto after = std::chrono::system_clock::now();
    ASSERT_FALSE(pinged.has_value());
    EXPECT_EQ(pinged.error().Message(), "ping request failed. Status " + std::to_string(c.status));
    ASSERT_EQ(peer.Requests().size(), 1u);
    ExpectPingRequest(peer.Requests()[0], before, after);
    EXPECT_EQ(std::filesystem::exists(DeviceIdFile()), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ(ReadFile(DeviceIdFile()), *c.stored);
    }
  }
}

TEST_F(PingTest, TransportFailureNeverQuotesTheUrl) {
  int port = 0;
  {
    PingPeer gone(KeyBytes(), 200);
    port = gone.Port();
  }
  WriteSettings("url = http://127.0.0.1:" + std::to_string(port) + "/v1/ping\nkey = " + kKeyHex +
                "\n");
  auto pinged = RunPing();
  ASSERT_FALSE(pinged.has_value());
  EXPECT_EQ(pinged.error().Message().find("127.0.0.1"), std::string::npos)
      << pinged.error().Message();
  EXPECT_EQ(pinged.error().Message().find(std::to_string(port)), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(DeviceIdFile()));
}

TEST_F(PingTest, ProductOutsideTheTableIsRefused) {
  PingPeer peer(KeyBytes(), 200);
  WriteSettingsFor(peer);
  // 9 fits the enum's uint8_t, so the cast is well defined, but it lies outside the codes 1 to 4.
  auto pinged = RunPing(static_cast<ProductId>(9));
  ASSERT_FALSE(pinged.has_value());
  EXPECT_EQ(pinged.error().Message(), "invalid product id: 9");
  EXPECT_TRUE(peer.Requests().empty());
}

// The web server owns the ping: Start runs it, Stop ends a request still
// waiting for its answer, and the failure is logged.
TEST_F(PingTest, ServerStopsItsPingTask) {
  PingPeer peer(KeyBytes(), 200, /*hold=*/true);
  WriteSettingsFor(peer);
  auto log = logging::Manager::NewFile(
      dir_.Join("tarnwick.log"),
      {{"tarnwick", "Tarnwick", logging::kDebug}, {"admin", "Admin", logging::kDebug}});
  ASSERT_TRUE(log.has_value());
  server::AdminParams params;
  params.dataPath = Data();
  params.version = "2.0.66";
  params.port = 0;
  params.bindAddress = "127.0.0.1";
  params.logManager = log->get();
  const std::string settings = Settings();
  const std::string data = Data();
  params.ping = [settings, data](std::stop_token stop) {
    return Ping(ProductId::kTarnwick, "2.0.66", PingOptions{settings, data}, stop);
  };
  auto admin = server::NewAdmin(std::move(params));
  ASSERT_TRUE(admin.has_value()) << admin.error().Message();
  ASSERT_TRUE((*admin)->Start());
  peer.WaitForRequest();
  EXPECT_TRUE((*admin)->Stop(std::chrono::seconds(5)));
  EXPECT_NE(ReadFile(dir_.Join("tarnwick.log")).find("] Ping failed: ping stopped\n"),
            std::string::npos)
      << ReadFile(dir_.Join("tarnwick.log"));
  EXPECT_FALSE(std::filesystem::exists(DeviceIdFile()));
}

}  // namespace
}  // namespace tarnwick::ping
