// The Debian package end to end: built from this tree's executable by
// packaging/build-deb.sh, its control fields and files checked, lintian run
// on it, its maintainer scripts run in a temporary root (DPKG_ROOT), and the
// packaged executable started from there in the foreground.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "testing/http_test_client.h"
#include "testing/service_process.h"
#include "testing/subprocess.h"

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::RunResult;
using testing::RunToEnd;
using testing::Subprocess;
using testing::TempDir;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

std::string SourceDir() {
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  return source != nullptr ? source : TARNWICK_SOURCE_DIR_DEFAULT;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A program found through PATH: the subprocess helper runs paths only.
std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// One package for every test of this file: building it and running
// lintian are the slow parts.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    RunResult built = RunToEnd(
        {Tool("bash"), SourceDir() + "/packaging/build-deb.sh", TARNWICK_EXECUTABLE, dir_->Path()},
        "", {"TARNWICK_DEB_FAST=1"});
    buildOutput_ = new std::string(built.out + built.err);
    if (built.status == 0)
      deb_ = new std::string(dir_->Join("tarnwick_" TARNWICK_VERSION "_amd64.deb"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete buildOutput_;
    delete deb_;
  }
  void SetUp() override {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "lintian"}) {
      ASSERT_EQ(access(Tool(tool).c_str(), X_OK), 0)
          << tool << " is missing: make deps-test installs it";
    }
    ASSERT_NE(deb_, nullptr) << *buildOutput_;
  }

  static std::string Deb() { return *deb_; }

  // The package unpacked with its control files (DEBIAN/) into a new root.
  static std::string Unpack(const TempDir& into) {
    std::string root = into.Join("root");
    RunResult unpacked = RunToEnd({Tool("dpkg-deb"), "-R", Deb(), root});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    return root;
  }

  static TempDir* dir_;
  static std::string* buildOutput_;
  static std::string* deb_;
};

TempDir* PackageTest::dir_ = nullptr;
std::string* PackageTest::buildOutput_ = nullptr;
std::string* PackageTest::deb_ = nullptr;

TEST_F(PackageTest, ControlFields) {
  RunResult fields = RunToEnd({Tool("dpkg-deb"), "-f", Deb()});
  ASSERT_EQ(fields.status, 0) << fields.err;
  std::map<std::string, std::string> control;
  for (const std::string& line : Lines(fields.out)) {
    size_t colon = line.find(": ");
    if (line.empty() || line[0] == ' ' || colon == std::string::npos) continue;
    control[line.substr(0, colon)] = line.substr(colon + 2);
  }
  EXPECT_EQ(control["Package"], "tarnwick");
  EXPECT_EQ(control["Version"], TARNWICK_VERSION);
  EXPECT_EQ(control["Architecture"], "amd64");
  EXPECT_EQ(control["Section"], "admin");
  EXPECT_EQ(control["Priority"], "optional");
  EXPECT_NE(control["Maintainer"].find(" <"), std::string::npos);
  EXPECT_GT(std::stol(control["Installed-Size"]), 1000);
  // Computed from the executable's libraries, with versions where the
  // libraries tell them.
  for (const char* library :
       {"libc6 (>= ", "libstdc++6 (>= ", "libssl3 (>= ", "libcurl4 (>= ", "libsystemd0"}) {
    EXPECT_NE(control["Depends"].find(library), std::string::npos) << control["Depends"];
  }
  EXPECT_EQ(control["Description"].rfind("web viewer for log files", 0), 0u);
}

TEST_F(PackageTest, FilesBelongToRootWithTheirModes) {
  RunResult listing = RunToEnd({Tool("dpkg-deb"), "-c", Deb()});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::map<std::string, std::string> files;  // path -> mode text, regular files only
  for (const std::string& line : Lines(listing.out)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
      continue;
    }
    files[path] = mode;
  }
  std::map<std::string, std::string> want = {
      {"./usr/bin/tarnwick", "-rwxr-xr-x"},
      {"./lib/systemd/system/tarnwick.service", "-rw-r--r--"},
      {"./usr/share/doc/tarnwick/copyright", "-rw-r--r--"},
      {"./usr/share/doc/tarnwick/changelog.gz", "-rw-r--r--"},
      {"./usr/share/man/man1/tarnwick.1.gz", "-rw-r--r--"},
  };
  EXPECT_EQ(files, want);

  TempDir dir;
  std::string root = Unpack(dir);
  EXPECT_EQ(ReadFile(root + "/lib/systemd/system/tarnwick.service"),
            ReadFile(SourceDir() + "/packaging/tarnwick.service"));
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(ModeOf(root + "/DEBIAN/" + script), 0755u) << script;
  }
  RunResult sums = RunToEnd({Tool("md5sum"), "--check", "--quiet", "DEBIAN/md5sums"}, root);
  EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
}

TEST_F(PackageTest, LintianFindsNoErrorsOrWarnings) {
  // lintian takes half a minute on a quiet machine and more on a busy one.
  RunResult lintian = RunToEnd({Tool("lintian"), "--fail-on", "error,warning", Deb()}, "", {},
                               std::chrono::minutes(5));
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
  for (const std::string& line : Lines(lintian.out)) {
    EXPECT_NE(line.substr(0, 2), "E:") << line;
    EXPECT_NE(line.substr(0, 2), "W:") << line;
  }
}

// The maintainer scripts, run as dpkg runs them for an installation into
// another root: no systemd runs there, so the unit is only enabled and
// disabled, never started or stopped; the data folder outlives removal
// and upgrades and goes with the purge.
TEST_F(PackageTest, MaintainerScriptsInATemporaryRoot) {
  TempDir dir;
  std::string root = Unpack(dir);
  const std::string data = root + "/var/lib/tarnwick";
  // Where systemd moves the data folder for the unit's own account.
  const std::string privateData = root + "/var/lib/private/tarnwick";
  fs::create_directories(privateData);
  testing::WriteFile(privateData + "/tarnwick.dat", "kept");
  const std::string wants = root + "/etc/systemd/system/multi-user.target.wants/tarnwick.service";
  auto script = [&](std::vector<std::string> args) {
    // What dpkg puts in the scripts' environment.
    std::vector<std::string> env = {"DPKG_ROOT=" + root, "DPKG_MAINTSCRIPT_PACKAGE=tarnwick",
                                    "DPKG_MAINTSCRIPT_NAME=" + args[0],
                                    "DPKG_MAINTSCRIPT_ARCH=amd64"};
    args[0] = root + "/DEBIAN/" + args[0];
    RunResult result = RunToEnd(args, "", env);
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.out << result.err;
    return result;
  };
  struct Step {
    std::vector<std::string> script;
    bool dataFolder;
    bool enabled;
  } steps[] = {
      {{"postinst", "configure", ""}, true, true},        // first installation
      {{"postinst", "configure", "2.0.65"}, true, true},  // upgrade
      {{"prerm", "upgrade", TARNWICK_VERSION}, true, true},
      {{"prerm", "remove"}, true, false},
      {{"postrm", "remove"}, true, false},
      {{"postinst", "configure", TARNWICK_VERSION}, true, true},  // installed again
      {{"prerm", "remove"}, true, false},
      {{"postrm", "remove"}, true, false},
      {{"postrm", "purge"}, false, false},
  };
  for (const auto& step : steps) {
    std::string name = step.script[0] + " " + step.script[1];
    RunResult result = script(step.script);
    // A first installation says where the setup token is; an upgrade of a
    // service whose password is set says nothing.
    const bool firstInstall = step.script[0] == "postinst" && step.script[2].empty();
    EXPECT_EQ(result.out.find("/var/lib/tarnwick/setup-token") != std::string::npos, firstInstall)
        << name << result.out;
    EXPECT_EQ(fs::is_directory(data), step.dataFolder) << name;
    if (step.dataFolder) {
      EXPECT_EQ(ModeOf(data), 0700u) << name;
      // The service's data survives everything but the purge.
      if (!fs::exists(data + "/tarnwick.dat")) testing::WriteFile(data + "/tarnwick.dat", "kept");
      EXPECT_EQ(ReadFile(data + "/tarnwick.dat"), "kept") << name;
    }
    EXPECT_EQ(fs::exists(privateData + "/tarnwick.dat"), step.dataFolder) << name;
    EXPECT_EQ(fs::is_symlink(wants), step.enabled) << name;
    if (step.enabled) {
      EXPECT_EQ(fs::read_symlink(wants), "/lib/systemd/system/tarnwick.service") << name;
    }
  }
}

// The packaged executable, from the unpacked root, in the foreground in a
// folder of its own: it serves the login page and the dashboard's files
// from the bundle built into it.
TEST_F(PackageTest, PackagedExecutableRuns) {
  TempDir dir;
  std::string exe = Unpack(dir) + "/usr/bin/tarnwick";
  std::string work = dir.Join("work");
  fs::create_directories(work + "/data");
  fs::permissions(work + "/data", fs::perms::owner_all, fs::perm_options::replace);
  int port = server::testing::FreePort();
  RunResult set = RunToEnd(
      {exe, "config", "--data", work + "/data", "set", "admin.port", std::to_string(port)});
  ASSERT_EQ(set.status, 0) << set.err;

  Subprocess run({exe, "run"}, work);
  ASSERT_TRUE(run.WaitForStdout("Service started")) << run.Stderr();
  ASSERT_TRUE(server::testing::OpenSetupSession(port, work + "/data"));
  for (const char* target :
       {"/tarnwick/login", "/tarnwick/css/tarnwick.css", "/tarnwick/js/tarnwick.js"}) {
    auto got = server::testing::Fetch(port, http::verb::get, target);
    ASSERT_TRUE(got.ok) << target << ": " << got.error;
    EXPECT_EQ(got.response.result_int(), 200) << target;
  }
  server::testing::ForgetSetupSession(port);
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 0) << run.Stderr();
  EXPECT_NE(ReadFile(work + "/data/tarnwick.log").find("pages and static files from the bundle"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwick
