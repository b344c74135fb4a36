/*
 * Tests the service manager against a shell script that plays systemctl, and the unit file text by
 * itself. The fixture gives each test a temporary folder with the script, a units folder and small
 * files through which the two sides talk: tests write the state and failure files, and the script
 * appends its arguments to a log. The manager tests then compare exact messages and the order of
 * calls. The unit file tests need no fixture; two of them read the packaged unit from a source
 * folder named by an environment variable, and one of these also runs systemd-analyze.
 */
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/folders.h"
#include "platform/posix/subprocess.h"
#include "platform/posix/unit_file.h"
#include "testing/temp_dir.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempDir;

// A stand-in for systemctl: logs its arguments to "calls", keeps the unit's
// state in "state", fails a verb with the text of "fail-<verb>" on standard
// error, and with "never-stops" leaves a stopped unit deactivating forever.
// A stop otherwise takes one more status query to finish.
constexpr const char* kFakeSystemctl = R"(#!/bin/sh
dir='@DIR@'
echo "$*" >> "$dir/calls"
verb="$1"
if [ -f "$dir/fail-$verb" ]; then cat "$dir/fail-$verb" >&2; exit 1; fi
state=$(cat "$dir/state" 2>/dev/null || echo inactive)
case "$verb" in
  is-active)
    echo "$state"
    if [ "$state" = deactivating ] && [ ! -f "$dir/never-stops" ]; then echo inactive > "$dir/state"; fi
    [ "$state" = active ]
    exit $?;;
  start) echo active > "$dir/state";;
  stop) echo deactivating > "$dir/state";;
esac
exit 0
)";

// Googletest builds a new fixture object for each test, so the folder, the script's state and the
// call log are never shared between tests.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    std::filesystem::create_directory(dir_.Join("units"));
    std::string script = kFakeSystemctl;
    // Replaces the five characters of the placeholder, first occurrence only. The script therefore
    // names the folder once and uses $dir afterwards.
    script.replace(script.find("@DIR@"), 5, dir_.Path());
    systemctl_ = dir_.Write("systemctl", script);
    // The script is run as a program, not handed to a shell, so it needs the execute bit for its
    // #! line to take effect.
    chmod(systemctl_.c_str(), 0755);
  }

  // The short poll interval keeps waiting tests quick: a stop that takes two polls ends after some
  // 20 ms plus the script's own run time, far below the default limit of 2000 ms.
  ServiceManager Manager(std::chrono::milliseconds stopTimeout = std::chrono::milliseconds(2000)) {
    ServiceManager::Options options;
    options.unitDir = dir_.Join("units");
    options.systemctl = systemctl_;
    options.stopTimeout = stopTimeout;
    options.pollInterval = std::chrono::milliseconds(10);
    return ServiceManager(options);
  }

  // The unit name is the service name in lower case, so "Tarnwick" ends up here.
  std::string UnitPath() const { return dir_.Join("units/tarnwick.service"); }
  // The tests count on a missing log reading as empty text, which is how they show that systemctl
  // was never run.
  std::string Calls() const { return tarnwick::testing::ReadFile(dir_.Join("calls")); }
  void ClearCalls() const { std::filesystem::remove(dir_.Join("calls")); }
  // The script reads the file through $(...), which drops the newline again.
  void SetState(const std::string& state) const { dir_.Write("state", state + "\n"); }
  // The script logs a call before it looks for this file, so a refused verb still shows up in
  // Calls(). The file stays, so later calls of the same verb fail too.
  void FailVerb(const std::string& verb, const std::string& text) const {
    dir_.Write("fail-" + verb, text);
  }
  // Only the file's existence counts; the script does not read it.
  void NeverStops() const { dir_.Write("never-stops", ""); }
  // Installs through the manager, so the unit exists as a real install leaves it.
  void Install() {
    Result<void> installed =
        Manager().InstallService("Tarnwick", "Tarnwick", "/usr/bin/tarnwick", {}, 1714);
    ASSERT_TRUE(installed) << installed.error().Message();
    // Drops the install's own daemon-reload and enable from the log, so that tests see only the
    // calls they make afterwards.
    ClearCalls();
  }

  TempDir dir_;
  std::string systemctl_;
};

TEST_F(ServiceManagerTest, InstallWritesUnitReloadsAndEnables) {
  Result<void> installed =
      Manager().InstallService("Tarnwick", "Tarnwick", "/opt/tarnwick/bin/tarnwick", {}, 1714);
  ASSERT_TRUE(installed) << installed.error().Message();
  // The whole text is compared, so a change to the generated unit has to be made here as well.
  // With no arguments ExecStart is the bare path, and port 1714 adds no second capability.
  EXPECT_EQ(tarnwick::testing::ReadFile(UnitPath()),
            "[Unit]\n"
            "Description=Tarnwick\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=/opt/tarnwick/bin/tarnwick\n"
            "# An account of its own that systemd makes for the service, not root.\n"
            "# It reads every log through CAP_DAC_READ_SEARCH and holds no other\n"
            "# capability (CAP_NET_BIND_SERVICE too for a port below 1024).\n"
            "DynamicUser=yes\n"
            "CapabilityBoundingSet=CAP_DAC_READ_SEARCH\n"
            "AmbientCapabilities=CAP_DAC_READ_SEARCH\n"
            "UMask=0077\n"
            "NoNewPrivileges=yes\n"
            "ProtectSystem=strict\n"
            "ProtectHome=read-only\n"
            "PrivateTmp=yes\n"
            "PrivateDevices=yes\n"
            "PrivateMounts=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "# Internet sockets for the server and the remote sources, a local one\n"
            "# for systemd's notification, netlink for the list of addresses.\n"
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallFilter=~@privileged\n"
            "SystemCallErrorNumber=EPERM\n"
            "StateDirectory=tarnwick\n"
            "StateDirectoryMode=0700\n"
            "# Room for every connection the service admits (2048, each a socket and\n"
            "# at most a file it reads) and its own files besides.\n"
            "LimitNOFILE=8192\n"
            "Restart=on-failure\n"
            "RestartSec=5s\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(Calls(), "daemon-reload\nenable tarnwick.service\n");

  // A second install changes nothing.
  std::string before = tarnwick::testing::ReadFile(UnitPath());
  ClearCalls();
  // Uses another program path, so that an overwritten unit would differ from the text saved
  // before.
  installed = Manager().InstallService("Tarnwick", "Tarnwick", "/elsewhere/tarnwick", {}, 1714);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Message(), "Service Tarnwick already exists");
  EXPECT_EQ(tarnwick::testing::ReadFile(UnitPath()), before);
  EXPECT_EQ(Calls(), "");
}

// Only words that need it are quoted: "is" stays bare and "two words" gets quotes. The percent
// sign is doubled because systemd expands % in unit files, so "100%" is written as 100%%.
TEST_F(ServiceManagerTest, InstallQuotesThePathAndArguments) {
  Result<void> installed = Manager().InstallService("Tarnwick", "Tarnwick", "/opt/my apps/tarnwick",
                                                    {"is", "two words", "100%"}, 1714);
  ASSERT_TRUE(installed) << installed.error().Message();
  EXPECT_NE(tarnwick::testing::ReadFile(UnitPath())
                .find("\nExecStart=\"/opt/my apps/tarnwick\" is \"two words\" 100%%\n"),
            std::string::npos)
      << tarnwick::testing::ReadFile(UnitPath());
}

TEST_F(ServiceManagerTest, InstallRefusesAPathSystemdCannotRun) {
  // The last two are C++ escapes for a real backslash and a real line break. A single quote is
  // refused just like a double one.
  for (std::string exe : {"/opt/a\"b/tarnwick", "/opt/it's/tarnwick", "/opt/a\\b/tarnwick",
                          "/opt/new\nline/tarnwick"}) {
    Result<void> installed = Manager().InstallService("Tarnwick", "Tarnwick", exe, {}, 1714);
    ASSERT_FALSE(installed) << exe;
    EXPECT_EQ(installed.error().Message(),
              exe +
                  ": systemd cannot run a program whose path holds quotes, backslashes or control "
                  "characters");
    // The path is checked before the unit is created, so there is nothing to roll back.
    EXPECT_FALSE(Exists(UnitPath())) << exe;
  }
  // Checked once after the loop, as the log gathers the calls of all rounds.
  EXPECT_EQ(Calls(), "");
}

TEST_F(ServiceManagerTest, InstallWithoutPathUsesTheRunningProgram) {
  Result<void> installed = Manager().InstallService("Tarnwick", "Tarnwick", "", {}, 1714);
  ASSERT_TRUE(installed) << installed.error().Message();
  // The expected path goes through the same quoting as the unit, since the test program may itself
  // lie in a folder with a space in its name.
  std::string self = ExePath("").value();
  EXPECT_NE(tarnwick::testing::ReadFile(UnitPath())
                .find("\nExecStart=" + posix::QuoteUnitArgument(self) + "\n"),
            std::string::npos);
}

TEST_F(ServiceManagerTest, FailedInstallLeavesNoUnit) {
  // Two lines on standard error, to show that they are joined with "; " and that the final newline
  // leaves no trailing separator.
  FailVerb("enable", "Failed to enable unit: Access denied\nSee the logs.\n");
  Result<void> installed =
      Manager().InstallService("Tarnwick", "Tarnwick", "/usr/bin/tarnwick", {}, 1714);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Message(), "Failed to enable unit: Access denied; See the logs.");
  EXPECT_FALSE(Exists(UnitPath()));
  // The second daemon-reload belongs to the roll-back: it follows the removal of the unit file, so
  // that systemd forgets the unit again.
  EXPECT_EQ(Calls(), "daemon-reload\nenable tarnwick.service\ndaemon-reload\n");

  // Without systemctl at all.
  ServiceManager::Options options;
  options.unitDir = dir_.Join("units");
  // Nothing exists at this path, so the first daemon-reload cannot even start. The unit was
  // written before that, and the roll-back has to remove it although its own reload fails as well.
  options.systemctl = dir_.Join("no-systemctl");
  installed =
      ServiceManager(options).InstallService("Tarnwick", "Tarnwick", "/usr/bin/tarnwick", {}, 1714);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Message(),
            "start " + options.systemctl + ": No such file or directory");
  EXPECT_FALSE(Exists(UnitPath()));
}

TEST_F(ServiceManagerTest, Remove) {
  Result<void> removed = Manager().RemoveService("Tarnwick");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Message(), "Service Tarnwick is not installed");
  // The missing unit is noticed before systemctl is run.
  EXPECT_EQ(Calls(), "");

  Install();
  removed = Manager().RemoveService("Tarnwick");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_FALSE(Exists(UnitPath()));
  EXPECT_EQ(Calls(), "disable tarnwick.service\ndaemon-reload\n");

  // A failed disable keeps the unit, so that remove can be tried again.
  Install();
  // Written after the install; the successful removal above had cleared the way for a second one.
  FailVerb("disable", "Access denied\n");
  removed = Manager().RemoveService("Tarnwick");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Message(), "Access denied");
  EXPECT_TRUE(Exists(UnitPath()));
}

TEST_F(ServiceManagerTest, Start) {
  Result<void> started = Manager().StartService("Tarnwick");
  ASSERT_FALSE(started);
  // The manager puts its own words in front of the lstat error, so the message carries the full
  // unit path.
  EXPECT_EQ(started.error().Message(),
            "Could not access service: stat " + UnitPath() + ": No such file or directory");

  Install();
  started = Manager().StartService("Tarnwick");
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(Calls(), "start --no-block tarnwick.service\n");

  // The same unit started a moment ago, so the refusal comes from systemctl and not from the check
  // for the unit file.
  FailVerb("start", "Failed to start tarnwick.service: Access denied\n");
  started = Manager().StartService("Tarnwick");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "Could not start service: Failed to start tarnwick.service: Access denied");
}

TEST_F(ServiceManagerTest, StopWaitsUntilStopped) {
  Install();
  SetState("active");
  Result<void> stopped = Manager().ControlService("Tarnwick", kControlStop, kStateStopped);
  ASSERT_TRUE(stopped) << stopped.error().Message();
  // The first query is the check before the stop and finds "active". The stop sets "deactivating";
  // the next query prints that and moves the state on, so the last one prints "inactive" and ends
  // the wait.
  EXPECT_EQ(Calls(),
            "is-active tarnwick.service\n"
            "stop --no-block tarnwick.service\n"
            "is-active tarnwick.service\n"    // deactivating
            "is-active tarnwick.service\n");  // inactive
}

// Each row ends in an error at a different point on the way through a stop, or for a different
// state. The codes appear as numbers in the messages: control=1 is kControlStop and state=1 is
// kStateStopped.
TEST_F(ServiceManagerTest, StopErrors) {
  struct Case {
    std::string name;
    bool installed;
    std::string state;
    std::string failVerb;  // with "systemctl said no" on standard error
    bool neverStops;
    std::string want;
  } cases[] = {
      {"absent", false, "active", "", false,
       "Could not access service: stat @UNIT@: No such file or directory"},
      {"stopped", true, "inactive", "", false,
       "Could not send control=1: The service has not been started."},
      {"failed", true, "failed", "", false,
       "Could not send control=1: The service has not been started."},
      {"stop refused", true, "active", "stop", false,
       "Could not send control=1: systemctl said no"},
      {"status unreadable", true, "active", "is-active", false,
       "Could not retrieve service status: systemctl said no"},
      {"never stops", true, "active", "", true, "Timeout waiting for service to go to state=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a clean stand-in.
    std::filesystem::remove_all(dir_.Join("units"));
    // Install never replaces a unit, so one left by the row before would make it fail.
    std::filesystem::create_directory(dir_.Join("units"));
    // Includes the marker files of earlier rows; a leftover "fail-is-active" would end every later
    // row at its first query.
    for (const char* file : {"state", "fail-stop", "fail-is-active", "never-stops", "calls"}) {
      std::filesystem::remove(dir_.Join(file));
    }
    // Runs before the state and failure files are written and clears the log, so Calls() below
    // holds only what the stop caused.
    if (c.installed) Install();
    SetState(c.state);
    if (!c.failVerb.empty()) FailVerb(c.failVerb, "systemctl said no\n");
    if (c.neverStops) NeverStops();

    // 100 ms bounds the row that never stops. At one poll every 10 ms it makes about ten queries
    // at most before it gives up.
    Result<void> stopped = Manager(std::chrono::milliseconds(100))
                               .ControlService("Tarnwick", kControlStop, kStateStopped);
    ASSERT_FALSE(stopped);
    std::string want = c.want;
    // The unit's path depends on the temporary folder, so the table holds a six-character marker
    // that is filled in here.
    if (size_t at = want.find("@UNIT@"); at != std::string::npos) want.replace(at, 6, UnitPath());
    EXPECT_EQ(stopped.error().Message(), want);
    // A refused stop is never sent.
    if (c.state != "active") {
      // Reached by the "stopped" and "failed" rows, whose log holds a single is-active call. The
      // other rows have the state "active" and are left out, as most of them do send a stop or
      // have no unit.
      EXPECT_EQ(Calls().find("stop"), std::string::npos) << Calls();
    }
  }
}

// Two independent rules: % and $ are doubled without causing quotes, while blanks, quotes,
// backslashes, control characters and an empty word put the whole word in double quotes. Inside
// them a tab becomes a backslash and a "t", and a single quote stays as it is.
TEST(UnitFileTest, QuoteUnitArgument) {
  struct Case {
    std::string word;
    std::string want;
  } cases[] = {
      {"/usr/bin/tarnwick", "/usr/bin/tarnwick"},
      {"/opt/my apps/tarnwick", "\"/opt/my apps/tarnwick\""},
      {"/opt/a\"b/t", "\"/opt/a\\\"b/t\""},
      {"/opt/it's/t", "\"/opt/it's/t\""},
      {"/opt/back\\slash", "\"/opt/back\\\\slash\""},
      {"/opt/100%/t", "/opt/100%%/t"},
      {"/opt/$HOME/t", "/opt/$$HOME/t"},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
      {"/opt/new\nline", "\"/opt/new\\nline\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::QuoteUnitArgument(c.word), c.want) << "word: " << c.word;
  }
}

TEST(UnitFileTest, UnitNameAndDescription) {
  EXPECT_EQ(posix::UnitName("Tarnwick"), "tarnwick.service");
  // A line break in the display name must not begin a new directive. It turns into a space, so the
  // text after it stays part of the description.
  std::string text = posix::UnitFileText("Tar%nwick\nExecStartPre=/bin/evil", "/t", {}, 1714);
  EXPECT_NE(text.find("\nDescription=Tar%%nwick ExecStartPre=/bin/evil\n"), std::string::npos)
      << text;
}

// The Debian package ships the unit as a file; it must be the one
// `tarnwick install` writes for /usr/bin/tarnwick.
TEST(UnitFileTest, PackagedUnitIsTheInstalledOne) {
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  // Checked first because building a std::string from a null pointer is undefined.
  ASSERT_NE(source, nullptr);
  // Compared byte for byte, so a change to the generated text must also go into the packaged file.
  EXPECT_EQ(tarnwick::testing::ReadFile(std::string(source) + "/packaging/tarnwick.service"),
            posix::UnitFileText("Tarnwick", "/usr/bin/tarnwick", {}, 1714));
}

// Binding a port below 1024 is the one capability a unit may add to reading
// every file; the installed unit asks the data folder's setting.
TEST(UnitFileTest, OnlyAPortBelow1024AddsTheRightToBindIt) {
  // 1023 and 1024 are the two sides of the limit; 1 and 65535 are the ends of the port range.
  const struct {
    int32_t port;
    const char* capabilities;
  } cases[] = {
      {1, "CAP_DAC_READ_SEARCH CAP_NET_BIND_SERVICE"},
      {80, "CAP_DAC_READ_SEARCH CAP_NET_BIND_SERVICE"},
      {1023, "CAP_DAC_READ_SEARCH CAP_NET_BIND_SERVICE"},
      {1024, "CAP_DAC_READ_SEARCH"},
      {1714, "CAP_DAC_READ_SEARCH"},
      {65535, "CAP_DAC_READ_SEARCH"},
  };
  for (const auto& c : cases) {
    const std::string text = posix::UnitFileText("Tarnwick", "/usr/bin/tarnwick", {}, c.port);
    // The bounding set limits what the service can ever hold, and the ambient set hands the
    // capability to a program that is not run as root, so both lines have to agree.
    for (const char* key : {"\nCapabilityBoundingSet=", "\nAmbientCapabilities="}) {
      // The line breaks on both sides force a match of the whole line. Without the last one, the
      // shorter list would also be found at the start of the longer one.
      EXPECT_NE(text.find(std::string(key) + c.capabilities + "\n"), std::string::npos)
          << c.port << key;
    }
    EXPECT_EQ(text.find("User=root"), std::string::npos);
    EXPECT_NE(text.find("\nDynamicUser=yes\n"), std::string::npos);
  }
}

// systemd's own rating of the units, offline, from the files: the packaged
// one and one that `tarnwick install` writes for a privileged port are
// both "OK" (an exposure of 3.0 or less out of 10).
TEST(UnitFileTest, SystemdRatesTheUnitsExposureOk) {
  constexpr const char* kAnalyze = "/usr/bin/systemd-analyze";
  // Skips instead of failing on machines without the tool.
  if (access(kAnalyze, X_OK) != 0) GTEST_SKIP() << "needs systemd-analyze";
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  constexpr double kMostExposure = 3.0;
  // Port 80 brings in CAP_NET_BIND_SERVICE, so the second unit covers the wider of the two
  // capability sets.
  const std::string units[] = {
      tarnwick::testing::ReadFile(std::string(source) + "/packaging/tarnwick.service"),
      posix::UnitFileText("Tarnwick", "/usr/local/bin/tarnwick", {}, 80),
  };
  for (const std::string& unit : units) {
    TempDir dir;
    // The file keeps the real unit name, because the marker searched for below contains it.
    const std::string path = dir.Write("tarnwick.service", unit);
    Result<posix::ProgramResult> rated =
        posix::RunProgram(kAnalyze, {"security", "--offline=true", path});
    ASSERT_TRUE(rated) << rated.error().Message();
    // Both streams are searched, so it does not matter which one carries the summary line.
    const std::string all = rated->out + rated->err;
    const std::string marker = "Overall exposure level for tarnwick.service: ";
    const size_t at = all.find(marker);
    ASSERT_NE(at, std::string::npos) << all;
    // stod stops at the first character that cannot belong to the number, so the rating printed
    // after it is ignored. Exactly 3.0 still passes.
    EXPECT_LE(std::stod(all.substr(at + marker.size())), kMostExposure) << all.substr(at);
  }
}

}  // namespace
}  // namespace tarnwick::platform
