/*
 * Checks the local family through a Reach, and then Reach itself. The fixture lays out two
 * temporary folders, one that the sources point at and one that stands for the rest of the
 * machine, and registers the family for kLocal; Source then makes a descriptor for a file, a
 * folder or a pattern. The later tests use a bare Reach to pin down the order of upkeeps and what
 * happens for protocols that have no family.
 */
#include "reach/local_family.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace tarnwick::reach {
namespace {

class LocalFamilyTest : public ::testing::Test {
 protected:
  // The files that must be refused exist on purpose. LocalFamily::Open reports a missing file with
  // an "open ..." error, so a named file gets the refusal "not a file of this source" only when it
  // is there.
  LocalFamilyTest() {
    testing::WriteFile(dir_.Join("app.log"), "one\ntwo\n");
    testing::WriteFile(dir_.Join("b.log"), "b\n");
    testing::WriteFile(dir_.Join("notes.txt"), "n\n");
    testing::WriteFile(outside_.Join("secret.log"), "secret\n");
    reach_.Register(sources::LogProtocol::kLocal, NewLocalFamily());
  }

  // The id is any number but 0, which marks the user log and its different rule; protocol stays at
  // its default, which the tests count on leading to the family registered above.
  sources::LogDescriptor Source(std::string path) const {
    sources::LogDescriptor descriptor;
    descriptor.id = 7;
    descriptor.path = std::move(path);
    return descriptor;
  }

  testing::TempDir dir_;
  testing::TempDir outside_;
  Reach reach_;
};

// The folder climb takes the last part of outside_'s path, so /tmp/a/../b/secret.log reaches the
// other folder when both share a parent. The climb back in goes through a folder x that the
// fixture does not create, and the path must still come out as the plain app.log.
TEST_F(LocalFamilyTest, OpensOnlyTheFilesItsSourceNames) {
  const std::string app = dir_.Join("app.log");
  const struct {
    const char* name;
    std::string path;
    std::string file;
    std::string wantPath;  // empty: refused
    // Compared with the start of the message only, so the missing-file case leaves open what
    // follows the path.
    std::string wantError;
  } cases[] = {
      {"single file, its own path", app, app, app, ""},
      {"single file, with a climb back in", app, dir_.Join("x/../app.log"), app, ""},
      {"single file, another file", app, dir_.Join("b.log"), "", "not a file of this source"},
      {"folder, a file in it", dir_.Path() + "/", dir_.Join("b.log"), dir_.Join("b.log"), ""},
      {"folder, a climb out", dir_.Path() + "/",
       dir_.Join("../") + outside_.Path().substr(outside_.Path().rfind('/') + 1) + "/secret.log",
       "", "not a file of this source"},
      {"pattern, a file it does not match", dir_.Join("*.log"), dir_.Join("notes.txt"), "",
       "not a file of this source"},
      {"folder, a file that is gone", dir_.Path() + "/", dir_.Join("gone.log"), "",
       "open " + dir_.Join("gone.log")},
      {"empty file", app, "", "", "not a file of this source"},
  };
  for (const auto& c : cases) {
    Result<Opened> opened = reach_.Open(Source(c.path), c.file);
    if (c.wantPath.empty()) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_TRUE(opened.error().Message().starts_with(c.wantError))
          << c.name << ": " << opened.error().Message();
      continue;
    }
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().Message();
    EXPECT_EQ(opened->path, c.wantPath) << c.name;
    ASSERT_NE(opened->file, nullptr) << c.name;
    // Larger than any file of the fixture (app.log has 8 bytes), so one read from offset 0 yields
    // the whole content.
    std::array<char, 64> buffer{};
    Result<size_t> read = opened->file->ReadAt(buffer, 0);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(std::string(buffer.data(), *read), testing::ReadFile(c.wantPath)) << c.name;
  }
}

TEST_F(LocalFamilyTest, ALocalFileIsFollowedNotifiedAndExportedInPlace) {
  Result<Opened> opened = reach_.Open(Source(dir_.Join("app.log")), dir_.Join("app.log"));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->abilities.follow);
  EXPECT_TRUE(opened->abilities.changeNotification);
  EXPECT_EQ(opened->abilities.exportWay, ExportWay::kInPlace);
}

// With id 0 the requested file does not count: asking for secret.log still opens the descriptor's
// own app.log, where a source with id 7 would refuse.
TEST_F(LocalFamilyTest, TheUserLogIsAlwaysItself) {
  sources::LogDescriptor userLog = Source(dir_.Join("app.log"));
  userLog.id = 0;
  Result<Opened> opened = reach_.Open(userLog, outside_.Join("secret.log"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->path, dir_.Join("app.log"));
}

TEST_F(LocalFamilyTest, ListsTheNamesOfAMultiFileSource) {
  EXPECT_EQ(reach_.List(Source(dir_.Join("*.txt")), false).files,
            (std::vector<std::string>{"notes.txt"}));
  // LocalFamily never sets error or listing and ignores the flag, so even with true the names come
  // back complete at once.
  Listing folder = reach_.List(Source(dir_.Path() + "/"), true);
  EXPECT_FALSE(folder.error);
  EXPECT_FALSE(folder.listing);
  EXPECT_EQ(folder.files,
            (std::vector<std::string>{"app.log", "b.log"}));  // a folder names its *.log
}

TEST_F(LocalFamilyTest, ALocalFileIsItsOwnCopy) {
  const std::string app = dir_.Join("app.log");
  Result<Progress> copy = reach_.Prepare(Source(app), app, false);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->done);
  EXPECT_FALSE(copy->failed);
  EXPECT_EQ(copy->localPath, app);
  EXPECT_FALSE(reach_.Prepare(Source(app), outside_.Join("secret.log"), false));
}

TEST_F(LocalFamilyTest, ItsFilesAreReadOnThisMachineAndNotOpenedAhead) {
  const std::string app = dir_.Join("app.log");
  Family& way = reach_.Way(Source(app));
  EXPECT_EQ(way.What().read, ReadWay::kOnThisMachine);
  EXPECT_EQ(way.What().exportWay, ExportWay::kInPlace);
  std::unique_ptr<engine::VirtualFile> file = way.File(Source(app), app);
  ASSERT_TRUE(file->OpenFile());
  Result<int64_t> size = file->FileSize();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 8);
  // Touches nothing: a file that is not there yet fails only once opened.
  EXPECT_FALSE(way.File(Source(app), dir_.Join("later.log"))->OpenFile());
}

// What the upkeeps were told, in order.
class RecordingUpkeep : public Upkeep {
 public:
  RecordingUpkeep(std::string name, std::vector<std::string>& calls)
      : name_(std::move(name)), calls_(calls) {}
  void Start(boost::asio::any_io_executor, boost::asio::any_io_executor) override {
    calls_.push_back(name_ + " start");
  }
  void Stop() override { calls_.push_back(name_ + " stop"); }
  void Purge() override { calls_.push_back(name_ + " purge"); }

 private:
  std::string name_;
  std::vector<std::string>& calls_;
};

TEST(ReachTest, UpkeepsRunInTheOrderTheyWereAdded) {
  // Declared before reach so that it outlives the upkeeps, which hold a reference to it.
  std::vector<std::string> calls;
  Reach reach;
  reach.AddUpkeep(std::make_shared<RecordingUpkeep>("pool", calls));
  reach.AddUpkeep(std::make_shared<RecordingUpkeep>("copies", calls));
  reach.Start({}, {});
  reach.Purge();
  reach.Stop();
  // Each step goes through all upkeeps before the next begins, and Stop keeps the order of adding
  // instead of reversing it.
  EXPECT_EQ(calls, (std::vector<std::string>{"pool start", "copies start", "pool purge",
                                             "copies purge", "pool stop", "copies stop"}));
}

// The stand-in the log endpoints reach a protocol with no family through:
// a remote source owning the files it names, whose downloads all fail.
TEST(ReachTest, AProtocolWithNoFamilyHasAStandInThatFailsEveryDownload) {
  Reach reach;
  sources::LogDescriptor sftp;
  sftp.id = 3;
  sftp.protocol = sources::LogProtocol::kSftp;
  sftp.path = "/var/log/app.log";
  const std::string want = "Unsupported protocol: " + std::string(sources::String(sftp.protocol));
  Family& way = reach.Way(sftp);
  EXPECT_EQ(way.What().read, ReadWay::kFromCopy);
  EXPECT_FALSE(way.What().follow);
  EXPECT_EQ(way.Owned(sftp, sftp.path), sftp.path);
  EXPECT_EQ(way.Owned(sftp, "/etc/passwd"), std::nullopt);
  for (const Result<Progress>& copy :
       {way.Prepare(sftp, sftp.path, true), way.Refetch(sftp, sftp.path)}) {
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().Message(), want);
  }
  Result<Opened> opened = way.Open(sftp, sftp.path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), want);
  ASSERT_TRUE(way.List(sftp, true).error);
  EXPECT_EQ(way.List(sftp, true).error->Message(), want);
  // These come after the failed Prepare and Refetch, so they also show that such a failure leaves
  // nothing pending and is not kept.
  EXPECT_FALSE(way.Cancel(sftp, sftp.path));
  EXPECT_FALSE(way.Pending(sftp, sftp.path));
  EXPECT_FALSE(way.KeptFailure(sftp, sftp.path));
}

TEST(ReachTest, AProtocolWithNoFamilyIsUnsupported) {
  Reach reach;
  sources::LogDescriptor ftp;
  ftp.id = 2;
  ftp.protocol = sources::LogProtocol::kFtp;
  ftp.path = "/var/log/app.log";
  const std::string want = "Unsupported protocol: " + std::string(sources::String(ftp.protocol));
  Result<Opened> opened = reach.Open(ftp, ftp.path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), want);
  Result<Progress> copy = reach.Prepare(ftp, ftp.path, false);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().Message(), want);
  Listing listing = reach.List(ftp, false);
  ASSERT_TRUE(listing.error);
  EXPECT_EQ(listing.error->Message(), want);
  // Reach::Owned names no file here, although the family that Way hands out for a protocol without
  // one does own its path, as the test above shows.
  EXPECT_EQ(reach.Owned(ftp, ftp.path), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::reach
