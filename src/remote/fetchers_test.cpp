// The FTP and HTTP fetchers and the FTP lister against real servers on
// 127.0.0.1 (testing/peer_servers.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "remote/download.h"
#include "remote/ftp_fetcher.h"
#include "remote/http_fetcher.h"
#include "sources/log_id.h"
#include "testing/peer_servers.h"
#include "testing/remote_cache_test_util.h"
#include "testing/small_file_system.h"
#include "testing/temp_dir.h"

namespace tarnwick::remote {
namespace {

namespace fs = std::filesystem;
using sources::LogDescriptor;
using sources::LogProtocol;

constexpr char kUser[] = "reader";
// The tests search the logs for this text to see that no password is written there.
constexpr char kPassword[] = "s3cret-pw";

// The cache as the fetchers see it, with every published record kept.
class RecordingContext : public FetchContext {
 public:
  explicit RecordingContext(RemoteFiles& cache) : cache_(cache) {}
  std::string makeTempFile(LogProtocol protocol, const FileKey& key) override {
    return cache_.makeTempFile(protocol, key);
  }
  void update(const File& file) override {
    {
      // Download tasks publish while the test thread reads. The lock ends before the cache is
      // called, so the cache never runs under mu_.
      std::lock_guard lock(mu_);
      updates_.push_back(file);
    }
    // Passed on after it is recorded: once a test sees a record in the cache, Updates already
    // holds it.
    cache_.update(file);
  }
  std::stop_token cancelToken(const std::string& localPath) override {
    return cache_.cancelToken(localPath);
  }
  void updateDir(const Directory& directory) override { cache_.updateDir(directory); }
  logging::Logger& logger() override { return cache_.logger(); }
  logging::Logger& userLogger() override { return cache_.userLogger(); }
  Tasks& tasks() override { return cache_.tasks(); }
  int64_t maxDownloadBytes() const override { return cache_.maxDownloadBytes(); }

  std::vector<File> Updates() {
    // Returns a copy, which later updates do not change.
    std::lock_guard lock(mu_);
    return updates_;
  }

 private:
  RemoteFiles& cache_;
  std::mutex mu_;
  std::vector<File> updates_;
};

// Gives the tests a folder of log files for the servers to offer, descriptors for the two
// protocols, and recording contexts between the fetchers and the cache. A test starts its servers
// and a CacheFixture, calls Register, and only then fetches or lists.
class FetchersTest : public ::testing::Test {
 protected:
  FetchersTest() {
    // archive stays empty: it serves both as a folder that listings must leave out and as one that
    // lists nothing.
    fs::create_directories(root_.Join("logs/archive"));
    testing::WriteFile(root_.Join("logs/app.log"), "one\ntwo\nthree\n");
    testing::WriteFile(root_.Join("logs/b.log"), "b\n");
    testing::WriteFile(root_.Join("logs/notes.txt"), "n\n");
    std::string big(1000000, 'x');
    // A newline at every hundredth byte makes 10,000 lines of 100 bytes, 1,000,000 bytes in all.
    for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
    testing::WriteFile(root_.Join("big.log"), big);
  }

  // Registers the fetchers on fixture's cache, FTP and HTTP through
  // recording contexts.
  void Register(CacheFixture& fixture) {
    // Replaces the contexts of an earlier call, so the fixture that used them must be gone by
    // then. In the loops below it is, being local to the loop body.
    ftpContext_ = std::make_unique<RecordingContext>(fixture.Cache());
    httpContext_ = std::make_unique<RecordingContext>(fixture.Cache());
    fixture.Cache().Register(LogProtocol::kFtp, NewFtpFetcher(*ftpContext_),
                             NewFtpLister(*ftpContext_));
    // HTTP has no lister.
    fixture.Cache().Register(LogProtocol::kHttp, NewHttpFetcher(*httpContext_), nullptr);
  }

  LogDescriptor Ftp(int port, std::string path, std::string password = kPassword) {
    LogDescriptor descriptor;
    // The same for every FTP source unless a test changes it; the id decides the folder the copies
    // go to.
    descriptor.id = 21;
    descriptor.protocol = LogProtocol::kFtp;
    descriptor.server = "127.0.0.1";
    descriptor.port = port;
    descriptor.user = kUser;
    descriptor.password = std::move(password);
    descriptor.path = std::move(path);
    return descriptor;
  }

  LogDescriptor Http(int port, std::string path) {
    LogDescriptor descriptor;
    descriptor.id = 80;
    descriptor.protocol = LogProtocol::kHttp;
    descriptor.server = "127.0.0.1";
    descriptor.port = port;
    descriptor.path = std::move(path);
    return descriptor;
  }

  testing::TempDir root_;
  std::unique_ptr<RecordingContext> ftpContext_;
  std::unique_ptr<RecordingContext> httpContext_;
};

// The first Fetch starts the download and the later ones only look at it; the copy, the folder it
// lies in and the published records are then checked.
TEST_F(FetchersTest, FtpDownloadStartsOnceAndEndsWithTheWholeFile) {
  testing::FtpServer server(root_.Path(), kUser, kPassword);
  CacheFixture fixture;
  Register(fixture);
  const LogDescriptor source = Ftp(server.Port(), "/big.log");

  Result<File> first = fixture.Cache().Fetch(source, "/big.log");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->done);
  EXPECT_FALSE(first->failed);
  // The first answer comes before the download has a local file; the next Fetch already names one.
  EXPECT_EQ(first->localPath, "");
  Result<File> second = fixture.Cache().Fetch(source, "/big.log");
  ASSERT_TRUE(second);
  EXPECT_NE(second->localPath, "");
  File done = fixture.FetchUntilDone(source, "/big.log");
  EXPECT_FALSE(done.failed) << (done.error ? done.error->Message() : "");
  EXPECT_EQ(done.currentSize, 1000000);
  EXPECT_EQ(done.totalSize, 1000000);
  // The path seen while the download ran is the path of the finished copy, so a reader can keep
  // it.
  EXPECT_EQ(done.localPath, second->localPath);
  EXPECT_EQ(fs::path(done.localPath).parent_path(),
            fs::path(fixture.FilesPath()) / sources::HashId(21));
  EXPECT_EQ(testing::ReadFile(done.localPath), testing::ReadFile(root_.Join("big.log")));
  EXPECT_EQ(fixture.CachedFiles().size(), 1u);  // one download only

  // Progress: a record whenever more than 2 points (20,000 bytes) came,
  // never done, and the end last.
  std::vector<File> updates = ftpContext_->Updates();
  ASSERT_GE(updates.size(), 2u);
  // With steps of more than 20,000 bytes, 1,000,000 bytes leave room for at most 49 progress
  // records. The end makes 50, so 51 is a loose bound.
  ASSERT_LE(updates.size(), 51u);
  int64_t last = 0;
  // Leaves out the last record, which is the end and may follow the one before it by any distance.
  for (size_t i = 0; i + 1 < updates.size(); ++i) {
    EXPECT_FALSE(updates[i].done) << i;
    EXPECT_EQ(updates[i].totalSize, 1000000) << i;
    EXPECT_GT(updates[i].currentSize - last, 20000) << i;
    EXPECT_EQ(updates[i].localPath, done.localPath) << i;
    last = updates[i].currentSize;
  }
  EXPECT_TRUE(updates.back().done);
  EXPECT_EQ(updates.back().currentSize, 1000000);
  EXPECT_NE(fixture.ServiceLog().find("Downloading: ftp:127.0.0.1/big.log"), std::string::npos);
}

// A failed download is kept as an answer: fetching again returns the failure until Discard forgets
// it. Both logs must carry the message and neither the password.
TEST_F(FetchersTest, FtpFailuresStayUntilDiscardedAndTellTheUser) {
  testing::FtpServer server(root_.Path(), kUser, kPassword);
  CacheFixture fixture;
  Register(fixture);
  struct Case {
    std::string name;
    LogDescriptor source;
    ErrorKind kind;  // neither passes by asking again
  } cases[] = {
      {"missing file", Ftp(server.Port(), "/logs/missing.log"), ErrorKind::kNotFound},
      {"wrong password", Ftp(server.Port(), "/logs/app.log", "wrong"),
       ErrorKind::kPermissionDenied},
  };
  for (const Case& c : cases) {
    // Both cases share one cache and one source id and differ in their path.
    File failed = fixture.FetchUntilDone(c.source, c.source.path);
    EXPECT_TRUE(failed.failed) << c.name;
    ASSERT_TRUE(failed.error) << c.name;
    EXPECT_EQ(failed.error->Kind(), c.kind) << c.name << ": " << failed.error->Message();
    // The failed record starts from the handler's first one, so no sizes are left in it.
    EXPECT_EQ(failed.currentSize, 0) << c.name;
    EXPECT_EQ(failed.totalSize, 0) << c.name;
    // The user log names the source without user or password, followed by the same message as the
    // record.
    const std::string warning = "Log file 'ftp:127.0.0.1" + c.source.path +
                                "' could not be downloaded: " + failed.error->Message();
    EXPECT_NE(fixture.UserLog().find(warning), std::string::npos) << c.name << "\n"
                                                                  << fixture.UserLog();
    EXPECT_NE(fixture.ServiceLog().find("Download error: " + failed.error->Message()),
              std::string::npos)
        << c.name;
    // Asked again: the same failure, no new download.
    const size_t copies = fixture.CachedFiles().size();
    Result<File> again = fixture.Cache().Fetch(c.source, c.source.path);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->failed) << c.name;
    EXPECT_EQ(fixture.CachedFiles().size(), copies) << c.name;
  }
  // The missing file was asked for with the right password, so a descriptor printed in full would
  // show up here.
  EXPECT_EQ(fixture.UserLog().find(kPassword), std::string::npos);
  EXPECT_EQ(fixture.ServiceLog().find(kPassword), std::string::npos);

  // Discarded, the next Fetch downloads afresh.
  LogDescriptor fixed = cases[0].source;
  // Takes over the right password of the first case; only the path changes.
  fixed.path = "/logs/app.log";
  ASSERT_TRUE(fixture.FetchUntilDone(fixed, "/logs/app.log").done);
  ASSERT_TRUE(fixture.Cache().Discard(fixed, "/logs/app.log"));
  Result<File> fresh = fixture.Cache().Fetch(fixed, "/logs/app.log");
  ASSERT_TRUE(fresh);
  // An answer from the discarded record would already be done.
  EXPECT_FALSE(fresh->done);
  File done = fixture.FetchUntilDone(fixed, "/logs/app.log");
  EXPECT_FALSE(done.failed);
  EXPECT_EQ(testing::ReadFile(done.localPath), "one\ntwo\nthree\n");
}

// Covers patterns, folders, an empty folder and a path relative to the login folder, then a
// refused login.
TEST_F(FetchersTest, FtpListingKeepsFilesOnly) {
  testing::FtpServer server(root_.Path(), kUser, kPassword, /*dots=*/true);
  CacheFixture fixture;
  Register(fixture);
  struct Case {
    std::string path;
    std::vector<std::string> names;
  } cases[] = {
      {"/logs/*", {"app.log", "b.log", "notes.txt"}},  // ".", ".." and "archive" left out
      {"/logs/", {"app.log", "b.log"}},                // a folder: its log files, as a local one
      {"/logs/*.log", {"app.log", "b.log"}},
      {"/logs/archive/", {}},
      {"/*.log", {"big.log"}},
      {"logs/", {"app.log", "b.log"}},  // from the login folder
  };
  sources::LogId id = 100;
  for (const Case& c : cases) {
    LogDescriptor source = Ftp(server.Port(), c.path);
    // Each case is a source of its own, with ids from 101 to 106.
    source.id = ++id;
    Files::Listing listing = fixture.ListUntilDone(source);
    EXPECT_FALSE(listing.error) << c.path << ": "
                                << (listing.error ? listing.error->Message() : "");
    std::vector<std::string> names = listing.files;
    // The order in which the names arrive is not part of what is checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.path;
  }
  // The 3 belongs to the first case, whose pattern also lets notes.txt through.
  EXPECT_NE(fixture.ServiceLog().find("FTP directory listing completed. 3 files found."),
            std::string::npos);

  // A path that listed well above, so the wrong password alone makes it fail.
  LogDescriptor denied = Ftp(server.Port(), "/logs/", "wrong");
  denied.id = 200;
  Files::Listing failed = fixture.ListUntilDone(denied);
  ASSERT_TRUE(failed.error);
  // A failed listing offers no names.
  EXPECT_TRUE(failed.files.empty());
  EXPECT_NE(fixture.UserLog().find("Error listing files for 'ftp:127.0.0.1/logs/': " +
                                   failed.error->Message()),
            std::string::npos)
      << fixture.UserLog();
  EXPECT_NE(fixture.ServiceLog().find("Directory listing error: "), std::string::npos);
  EXPECT_NE(fixture.ServiceLog().find("Listing files: [id="), std::string::npos);
  // Here the password is the word "wrong", which must not reach the service log.
  EXPECT_EQ(fixture.ServiceLog().find("wrong"), std::string::npos);
}

// A server whose listing never ends, or names too many files: the listing
// fails with the bound in the user log, and the server sees the client
// hang up.
TEST_F(FetchersTest, FtpListingsStopAtTheirBounds) {
  struct Case {
    std::string name;
    // A function, so each server starts only when its case comes up.
    std::function<std::unique_ptr<testing::HostileFtpServer>()> start;
    // 16777216 is kMaxListingBytes (16 << 20), and 10000 is kMaxListingEntries: exactly that many
    // names are accepted, one more fails.
    std::string error;
    bool hungUp;  // the server was still sending when the client left
  } cases[] = {
      {"endless", [] { return std::make_unique<testing::HostileFtpServer>(); },
       "The listing is longer than 16777216 bytes", true},
      {"too many",
       [] { return std::make_unique<testing::HostileFtpServer>(kMaxListingEntries + 1); },
       "The listing has more than 10000 entries", false},
      {"just enough",
       [] { return std::make_unique<testing::HostileFtpServer>(kMaxListingEntries); }, "", false},
  };
  sources::LogId id = 300;
  for (const Case& c : cases) {
    std::unique_ptr<testing::HostileFtpServer> server = c.start();
    // Declared after the server, so the cache is torn down while the server still exists.
    CacheFixture fixture;
    Register(fixture);
    LogDescriptor source = Ftp(server->Port(), "/logs/");
    source.id = ++id;
    Files::Listing listing = fixture.ListUntilDone(source);
    if (c.error.empty()) {
      EXPECT_FALSE(listing.error) << c.name << ": " << listing.error->Message();
      EXPECT_EQ(listing.files.size(), static_cast<size_t>(kMaxListingEntries)) << c.name;
      continue;
    }
    ASSERT_TRUE(listing.error) << c.name;
    EXPECT_EQ(listing.error->Message(), c.error) << c.name;
    // The names read before the bound was reached are dropped, not shown as a partial list.
    EXPECT_TRUE(listing.files.empty()) << c.name;
    EXPECT_NE(fixture.UserLog().find("Error listing files for 'ftp:127.0.0.1/logs/': " + c.error),
              std::string::npos)
        << c.name << ": " << fixture.UserLog();
    // Only the endless server is sure to be still sending when the client gives up; one with a
    // fixed number of names may have finished.
    if (c.hungUp) {
      EXPECT_TRUE(server->WaitForOutput("data connection closed")) << c.name;
    }
  }
}

// The cache on a file system of 1 GiB and 8 MiB: its floor is 1 GiB, so
// downloads may write about 8 MiB. A download that would pass the floor
// fails, says why in the user log, and leaves no partial copy; one that
// fits is not hindered.
TEST_F(FetchersTest, DownloadsKeepTheDiskFloorAndLeaveNoPartialCopy) {
  // The good file takes half of this, 4 MiB, and the other twice as much, 16 MiB, so both are well
  // away from the limit.
  constexpr int64_t kFloorSlack = int64_t{8} << 20;
  testing::WriteFile(root_.Join("fits.log"), std::string(kFloorSlack / 2, 'f'));
  testing::WriteFile(root_.Join("too-big.log"), std::string(kFloorSlack * 2, 't'));
  testing::HttpServer http(root_.Path());
  testing::FtpServer ftp(root_.Path(), kUser, kPassword);
  struct Case {
    std::string name;
    LogDescriptor fits, tooBig;
    std::string location;  // how the user log names the one too big
  } cases[] = {
      {"http", Http(http.Port(), "/files/fits.log"), Http(http.Port(), "/files/too-big.log"),
       "http://127.0.0.1:" + std::to_string(http.Port()) + "/files/too-big.log"},
      {"ftp", Ftp(ftp.Port(), "/fits.log"), Ftp(ftp.Port(), "/too-big.log"),
       "ftp:127.0.0.1/too-big.log"},
  };
  for (Case& c : cases) {
    CacheFixture fixture;
    // FreeSpaceFloor(0) is the plain 1 GiB minimum. It also holds for this disk, as 5 % of 1032
    // MiB is only about 52 MiB. Mounted before the first download, so the copies land on it.
    testing::SmallFileSystem disk(fixture.Scratch("remote"), FreeSpaceFloor(0) + kFloorSlack);
    // Where such a file system cannot be mounted, the test is skipped with the reason instead of
    // failing.
    if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
    Register(fixture);
    // Makes the second file a source of its own.
    c.tooBig.id = c.fits.id + 1;

    File fits = fixture.FetchUntilDone(c.fits, c.fits.path);
    EXPECT_FALSE(fits.failed) << c.name << ": " << (fits.error ? fits.error->Message() : "");
    EXPECT_EQ(fits.currentSize, kFloorSlack / 2) << c.name;

    // The first copy is still there, so about 4 MiB are left for a file of 16 MiB.
    File tooBig = fixture.FetchUntilDone(c.tooBig, c.tooBig.path);
    ASSERT_TRUE(tooBig.failed) << c.name;
    ASSERT_TRUE(tooBig.error) << c.name;
    const std::string error =
        "Not enough free disk space: a download may not leave less than 1024 MiB free";
    EXPECT_EQ(tooBig.error->Message(), error) << c.name;
    EXPECT_NE(
        fixture.UserLog().find("Log file '" + c.location + "' could not be downloaded: " + error),
        std::string::npos)
        << c.name << ": " << fixture.UserLog();
    // Only the good copy remains; neither the failed one nor a part of it does.
    EXPECT_EQ(fixture.CachedFiles(), std::vector<std::string>{fits.localPath}) << c.name;
  }
}

// A failed download's copy goes as it fails; its record keeps the error
// for a while so that opening the file again does not download it again.
TEST_F(FetchersTest, AFailedDownloadLeavesNoCopyAndIsKeptForFiveMinutes) {
  testing::HttpServer server(root_.Path());
  CacheFixture fixture;
  Register(fixture);
  // The server ends the body before its declared length, which curl reports as a failed transfer.
  LogDescriptor cut = Http(server.Port(), "/cut/50000");
  File failed = fixture.FetchUntilDone(cut, cut.path);
  ASSERT_TRUE(failed.failed);
  EXPECT_TRUE(fixture.CachedFiles().empty());
  // The failed record still names the path, although the file there is gone.
  EXPECT_FALSE(fs::exists(failed.localPath));

  std::optional<File> kept = fixture.Cache().KeptFailure(cut, cut.path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->error->Message(), failed.error->Message());
  // The fixture's clock is moved, so nothing waits. After 299 seconds the failure is still kept;
  // at exactly 300 it is not.
  fixture.Advance(std::chrono::seconds(299));
  EXPECT_TRUE(fixture.Cache().KeptFailure(cut, cut.path));
  fixture.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(fixture.Cache().KeptFailure(cut, cut.path));
  // Forgetting it deletes nothing more: the copy is already gone.
  EXPECT_TRUE(fixture.Cache().Discard(cut, cut.path));
  EXPECT_EQ(fixture.ServiceLog().find("Could not remove temp remote file"), std::string::npos);

  // A listing refresh of the source forgets its files' failures at once.
  File again = fixture.FetchUntilDone(cut, cut.path);
  ASSERT_TRUE(again.failed);
  ASSERT_TRUE(fixture.Cache().KeptFailure(cut, cut.path));
  // The HTTP source has no lister, yet the refresh still clears its failures.
  fixture.Cache().List(cut, true);
  EXPECT_FALSE(fixture.Cache().KeptFailure(cut, cut.path));
  // A path that was never fetched has no failure to keep.
  EXPECT_FALSE(
      fixture.Cache().KeptFailure(Http(server.Port(), "/files/never.log"), "/files/never.log"));
}

// Runs one answer of each sort through a cache of its own and compares the record, the copy, the
// number of published records and the user log.
TEST_F(FetchersTest, HttpAnswers) {
  testing::HttpServer server(root_.Path());
  struct Case {
    std::string name, path;
    std::string error;     // empty: a good download
    std::string contents;  // of a good download
    size_t maxUpdates;     // records published, the end included
    // Follows the error's kind: 404 and 403 are final, while server errors and a broken transfer
    // are not.
    bool mayPass = true;   // of a failure: asking again later may succeed
  } cases[] = {
      {"file", "/files/logs/app.log", "", "one\ntwo\nthree\n", 2},
      {"no declared length: only the end", "/nolength/logs/app.log", "", "one\ntwo\nthree\n", 1},
      {"404", "/status/404", "Response status: 404 Not Found", "", 1, false},
      {"403", "/status/403", "Response status: 403 Forbidden", "", 1, false},
      {"500", "/status/500", "Response status: 500 Internal Server Error", "", 1},
      {"503", "/status/503", "Response status: 503 Service Unavailable", "", 1},
      {"cut off", "/cut/50000", "transfer closed with 50000 bytes remaining to read", "", 26},
      {"redirected", "/redirect?to=/files/logs/b.log", "", "b\n", 2},
  };
  for (const Case& c : cases) {
    // New for each case; Register also renews httpContext_, so Updates counts this case alone.
    CacheFixture fixture;
    Register(fixture);
    const LogDescriptor source = Http(server.Port(), c.path);
    // For HTTP the descriptor's path alone makes the address, so the file name passed here does
    // not matter.
    File done = fixture.FetchUntilDone(source, "ignored");
    std::vector<File> updates = httpContext_->Updates();
    // An upper bound, because the body may arrive in larger or smaller pieces.
    EXPECT_LE(updates.size(), c.maxUpdates) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(done.failed) << c.name << ": " << (done.error ? done.error->Message() : "");
      EXPECT_EQ(testing::ReadFile(done.localPath), c.contents) << c.name;
      EXPECT_EQ(done.currentSize, static_cast<int64_t>(c.contents.size())) << c.name;
      // Holds without a declared length too, since the last record sets both sizes to the bytes
      // that came.
      EXPECT_EQ(done.totalSize, done.currentSize) << c.name;
      continue;
    }
    EXPECT_TRUE(done.failed) << c.name;
    ASSERT_TRUE(done.error) << c.name;
    EXPECT_EQ(done.error->Message(), c.error) << c.name;
    EXPECT_EQ(MayPass(*done.error), c.mayPass) << c.name;
    EXPECT_EQ(done.currentSize, 0) << c.name;
    // The user log names an HTTP source by its full address, query included.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + c.path;
    EXPECT_NE(fixture.UserLog().find("Log file '" + url + "' could not be downloaded: " + c.error),
              std::string::npos)
        << c.name << "\n"
        << fixture.UserLog();
  }
}

// A descriptor may carry a login, but an HTTP request must not send it, neither to the source's
// own host nor to one a redirect names.
TEST_F(FetchersTest, HttpSendsNoStoredCredentials) {
  testing::HttpServer server(root_.Path());
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string path, seen;
  } cases[] = {
      {"/auth", "authorization: none\n"},
      {"/redirect?to=http://localhost:" + port + "/auth", "authorization: none\n"},
  };
  for (const Case& c : cases) {
    CacheFixture fixture;
    Register(fixture);
    LogDescriptor source = Http(server.Port(), c.path);
    // Set on an HTTP source on purpose: the server answers with the authorization header it
    // received, which must be none.
    source.user = kUser;
    source.password = kPassword;
    File done = fixture.FetchUntilDone(source, "x");
    ASSERT_FALSE(done.failed) << c.path << ": " << (done.error ? done.error->Message() : "");
    // Only the start is compared, as the answer may go on after this line.
    EXPECT_TRUE(testing::ReadFile(done.localPath).starts_with(c.seen))
        << c.path << ": " << testing::ReadFile(done.localPath);
  }
}

// The cap is a tenth of big.log. A declared length is refused before the copy is opened; without
// one, the running total ends the transfer.
TEST_F(FetchersTest, ADownloadStopsAtTheSizeCap) {
  testing::HttpServer server(root_.Path());
  testing::FtpServer ftp(root_.Path(), kUser, kPassword);
  for (const LogDescriptor& source :
       {Http(server.Port(), "/files/big.log"), Http(server.Port(), "/nolength/big.log"),
        Ftp(ftp.Port(), "/big.log")}) {
    // A new cache for each source, so the two HTTP sources with the same id do not meet.
    CacheFixture fixture(/*maxDownloadBytes=*/100000);
    Register(fixture);
    File done = fixture.FetchUntilDone(source, source.path);
    EXPECT_TRUE(done.failed) << source.path;
    ASSERT_TRUE(done.error);
    EXPECT_EQ(done.error->Message(), "The file is larger than the download limit of 100000 bytes")
        << source.path;
  }
}

TEST_F(FetchersTest, StopEndsDownloadsInFlightWithoutClaimingThemDone) {
  testing::HttpServer server(root_.Path());
  CacheFixture fixture;
  Register(fixture);
  const LogDescriptor source = Http(server.Port(), "/stall");
  // Starts the download, which the server leaves hanging, so only the stop can end it.
  ASSERT_TRUE(fixture.Cache().Fetch(source, "x"));
  // The first 1,000 of 10,000 bytes have come; the rest never will.
  ASSERT_TRUE(WaitFor([&] { return fixture.Cache().Fetch(source, "x")->currentSize == 1000; }));
  fixture.Cache().Stop();
  // Read without waiting: by the time Stop returns, the download must have published its end.
  File stopped = *fixture.Cache().Fetch(source, "x");
  EXPECT_TRUE(stopped.done);
  EXPECT_TRUE(stopped.failed);
  EXPECT_NE(fixture.ServiceLog().find("Download stopped: "), std::string::npos);
  // Nothing starts after Stop.
  LogDescriptor later = Http(server.Port(), "/files/logs/app.log");
  // A new source, so the answer cannot come from the stopped download's record.
  later.id = 81;
  Result<File> never = fixture.Cache().Fetch(later, "y");
  ASSERT_TRUE(never);
  // The record exists but never gets done, as no task runs for it.
  EXPECT_FALSE(fixture.Cache().Fetch(later, "y")->done);
}

// The counterpart of the stop test: one download is ended while the cache keeps running.
TEST_F(FetchersTest, CancelEndsADownloadInFlight) {
  testing::HttpServer server(root_.Path());
  CacheFixture fixture;
  Register(fixture);
  const LogDescriptor source = Http(server.Port(), "/stall");
  ASSERT_TRUE(fixture.Cache().Fetch(source, "x"));
  ASSERT_TRUE(WaitFor([&] { return fixture.Cache().Fetch(source, "x")->currentSize == 1000; }));
  EXPECT_TRUE(fixture.Cache().Cancel(source, "x"));
  // The transfer ends although the server sends nothing more.
  ASSERT_TRUE(WaitFor(
      [&] { return fixture.ServiceLog().find("Download cancelled: ") != std::string::npos; }));
  File cancelled = *fixture.Cache().Fetch(source, "x");
  EXPECT_TRUE(cancelled.failed);
  EXPECT_EQ(cancelled.error->Message(), "Download cancelled");
  // Whoever cancels knows it already, so the user log gets no warning.
  EXPECT_EQ(fixture.UserLog().find("could not be downloaded"), std::string::npos);
}

// The file on the server grows between two downloads, so the contents tell which copy is read.
TEST_F(FetchersTest, RefetchReplacesTheCopyOnceTheNewOneIsComplete) {
  testing::HttpServer server(root_.Path());
  CacheFixture fixture;
  Register(fixture);
  const LogDescriptor source = Http(server.Port(), "/files/logs/app.log");
  File first = fixture.FetchUntilDone(source, "x");
  ASSERT_FALSE(first.failed);
  testing::WriteFile(root_.Join("logs/app.log"), "one\ntwo\nthree\nfour\n");
  ASSERT_TRUE(fixture.Cache().Refetch(source, "x"));
  // Pending turns false once the second download has ended; reading the record earlier could still
  // give the first copy.
  ASSERT_TRUE(WaitFor([&] { return !fixture.Cache().Pending(source, "x"); }));
  File second = *fixture.Cache().Fetch(source, "x");
  // The new copy has a path of its own, so the old file is not overwritten while it may be in use;
  // it is deleted afterwards.
  EXPECT_NE(second.localPath, first.localPath);
  EXPECT_EQ(testing::ReadFile(second.localPath), "one\ntwo\nthree\nfour\n");
  EXPECT_FALSE(fs::exists(first.localPath));
}

}  // namespace
}  // namespace tarnwick::remote
