/*
 * Tests the cache with a fetcher and a lister that start work but do not finish it. The test plays
 * the download: it takes the record the fetcher kept, changes it and publishes it through update
 * or updateDir, so each intermediate state can be checked without threads or a network. Expiry is
 * tested by moving the fixture's clock. The last test needs no cache and checks the ports and
 * addresses built for FTP and HTTP.
 */
#include "remote/remote_files_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "remote/ftp_fetcher.h"
#include "remote/http_fetcher.h"
#include "sources/log_id.h"
#include "testing/remote_cache_test_util.h"
#include "testing/temp_dir.h"

namespace tarnwick::remote {
namespace {

namespace fs = std::filesystem;
using sources::LogDescriptor;
using sources::LogProtocol;

// Tests that create several sources tell them apart by id, which together with the path forms the
// cache key.
LogDescriptor Source(LogProtocol protocol, sources::LogId id = 7,
                     std::string path = "/var/log/app.log") {
  LogDescriptor descriptor;
  descriptor.id = id;
  descriptor.protocol = protocol;
  descriptor.path = std::move(path);
  descriptor.server = "srv";
  return descriptor;
}

// A lister whose listings end when the test says so.
class HeldLister : public RemoteDirectoryLister {
 public:
  // Does not call updateDir, so the cache reports "listing" until the test publishes a result
  // itself.
  void List(const LogDescriptor&, bool, const Directory& directory) override {
    started.push_back(directory);
  }
  std::vector<Directory> started;
};

// A fetcher that makes the local copy, as every fetcher does, and leaves
// the rest to the test.
class HeldFetcher : public RemoteFileFetcher {
 public:
  explicit HeldFetcher(FetchContext& files) : files_(files) {}
  // The cache learns the local path through makeTempFile. The copy kept in downloads carries the
  // same path, so a test can publish with it as this very download.
  void Fetch(const LogDescriptor& descriptor, const std::string&, const File& file) override {
    File started = file;
    started.localPath = files_.makeTempFile(descriptor.protocol, file.key);
    downloads.push_back(started);
  }
  std::vector<File> downloads;

 private:
  FetchContext& files_;
};

TEST(RemoteFilesTest, UnsupportedProtocolsAnswerEveryTimeAndKeepNoRecord) {
  CacheFixture fixture;
  // The second round matters: a record left by the first would make Fetch and List answer from the
  // table instead of with the error. It also lists with refresh, so both ways through List are
  // covered.
  for (int i = 0; i < 2; ++i) {
    Result<File> fetched = fixture.Cache().Fetch(Source(LogProtocol::kSftp), "/a.log");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().Message(), "Unsupported protocol: SFTP");
    Files::Listing listed = fixture.Cache().List(Source(LogProtocol::kHttp), i == 1);
    ASSERT_TRUE(listed.error);
    EXPECT_EQ(listed.error->Message(), "Unsupported protocol: HTTP");
    EXPECT_FALSE(listed.listing);
    EXPECT_TRUE(listed.files.empty());
  }
  // Discard finds no record, which shows that the refused Fetch removed its own.
  Result<void> discarded = fixture.Cache().Discard(Source(LogProtocol::kSftp), "/a.log");
  ASSERT_FALSE(discarded);
  EXPECT_EQ(discarded.error().Message(), "Local file not found: " + sources::HashId(7) + "|/a.log");
}

TEST(RemoteFilesTest, DiscardOfAFileNeverFetchedNamesItsKey) {
  CacheFixture fixture;
  Result<void> discarded = fixture.Cache().Discard(Source(LogProtocol::kFtp, 12), "/var/log/x.log");
  ASSERT_FALSE(discarded);
  // The message names the hashed id that also names the source's cache folder, not the plain 12.
  EXPECT_EQ(discarded.error().Message(),
            "Local file not found: " + sources::HashId(12) + "|/var/log/x.log");
}

TEST(RemoteFilesTest, ListStartsOnceUntilTheListerEndsAndRefreshStartsAgain) {
  CacheFixture fixture;
  auto lister = std::make_unique<HeldLister>();
  // Taken before the move below. The object stays at its address when the cache becomes its owner,
  // so the reference remains good while the fixture lives.
  HeldLister& held = *lister;
  fixture.Cache().Register(LogProtocol::kFtp, nullptr, std::move(lister));
  const LogDescriptor source = Source(LogProtocol::kFtp, 3, "/logs/");

  Files::Listing first = fixture.Cache().List(source, false);
  EXPECT_TRUE(first.listing);
  EXPECT_TRUE(first.files.empty());
  EXPECT_FALSE(first.error);
  // The listing still runs, so the second call is answered from the record and the lister is not
  // called again.
  EXPECT_TRUE(fixture.Cache().List(source, false).listing);
  ASSERT_EQ(held.started.size(), 1u);
  EXPECT_TRUE(held.started[0].listing);
  EXPECT_EQ(held.started[0].id, 3u);

  // Starts from the record the lister received, because updateDir finds the source by its id.
  Directory done = held.started[0];
  done.listing = false;
  done.files = {"a.log", "b.log"};
  fixture.Cache().updateDir(done);
  Files::Listing listed = fixture.Cache().List(source, false);
  EXPECT_FALSE(listed.listing);
  EXPECT_EQ(listed.files, (std::vector<std::string>{"a.log", "b.log"}));
  // A finished listing is served from the table, so the count stays at one.
  EXPECT_EQ(held.started.size(), 1u);

  // A refresh starts a new listing, also while one runs.
  EXPECT_TRUE(fixture.Cache().List(source, true).listing);
  EXPECT_TRUE(fixture.Cache().List(source, true).listing);
  // One start from the first call and one from each of the two refreshes; the second refresh did
  // not wait for the running listing.
  EXPECT_EQ(held.started.size(), 3u);

  // A listing of a source the cache never listed is dropped.
  Directory stranger;
  stranger.id = 99;
  fixture.Cache().updateDir(stranger);
  // True because this call starts a first listing. Had updateDir stored the stranger, List would
  // have answered with that record.
  EXPECT_TRUE(fixture.Cache().List(Source(LogProtocol::kFtp, 99, "/x/"), false).listing);
}

TEST(RemoteFilesTest, MakeTempFileNamesTheCopyAfterProtocolAndFile) {
  CacheFixture fixture;
  // The cases cover each way to a name: a plain file, a trailing slash, a pattern and the root
  // (both become "log"), capitals made lower, an empty path that gives ".", and backslashes, for
  // which no file is made.
  struct Case {
    LogProtocol protocol;
    std::string path;
    std::string prefix;  // empty: no file can be made
  } cases[] = {
      {LogProtocol::kFtp, "/var/log/app.log", "ftp_app.log"},
      {LogProtocol::kFtp, "/var/applogs/", "ftp_applogs"},
      {LogProtocol::kFtp, "/logs/app-*.log", "ftp_log"},
      {LogProtocol::kHttp, "/", "http_log"},
      {LogProtocol::kSsh, "/var/log/Syslog", "ssh_syslog"},
      {LogProtocol::kFtp, "", "ftp_."},
      {LogProtocol::kFtp, "C:\\logs\\app.log", ""},
  };
  for (const Case& c : cases) {
    std::string made = fixture.Cache().makeTempFile(c.protocol, FileKey{5, c.path});
    if (c.prefix.empty()) {
      EXPECT_EQ(made, "") << c.path;
      continue;
    }
    fs::path file(made);
    EXPECT_EQ(file.parent_path(), fs::path(fixture.FilesPath()) / sources::HashId(5)) << c.path;
    std::string name = file.filename().string();
    ASSERT_TRUE(name.starts_with(c.prefix)) << c.path << " made " << name;
    // What follows the prefix is one random 32-bit number. The largest, 4294967295, has ten
    // digits, and a small one may have fewer.
    std::string digits = name.substr(c.prefix.size());
    EXPECT_FALSE(digits.empty()) << c.path;
    EXPECT_LE(digits.size(), 10u) << c.path;
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos)
        << c.path << " made " << name;
    // The file has to exist already and be empty: creating it is what claims the name for this
    // download.
    EXPECT_TRUE(fs::is_regular_file(file)) << c.path;
    EXPECT_EQ(fs::file_size(file), 0u) << c.path;
  }
}

TEST(RemoteFilesTest, PublicationsBelongToTheirDownload) {
  CacheFixture fixture;
  auto fetcher = std::make_unique<HeldFetcher>(fixture.Cache());
  HeldFetcher& held = *fetcher;
  fixture.Cache().Register(LogProtocol::kFtp, std::move(fetcher), nullptr);
  const LogDescriptor source = Source(LogProtocol::kFtp);

  Result<File> first = fixture.Cache().Fetch(source, "/a.log");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->done);
  // Fetch returns the record as it was before the fetcher ran, so the path is missing here
  // although the copy has been made.
  EXPECT_EQ(first->localPath, "");
  ASSERT_EQ(held.downloads.size(), 1u);
  // The local path is in the table from the moment the copy exists.
  EXPECT_EQ(fixture.Cache().Fetch(source, "/a.log")->localPath, held.downloads[0].localPath);
  // The second Fetch found the record and started nothing.
  EXPECT_EQ(held.downloads.size(), 1u);

  // A progress record carries the time of the first Fetch: it never moves
  // the table's lastRead back.
  fixture.Advance(std::chrono::minutes(20));
  const Clock::time_point fetchedAt = fixture.Cache().Fetch(source, "/a.log")->lastRead;
  File progress = held.downloads[0];
  progress.currentSize = 10;
  progress.totalSize = 100;
  fixture.Cache().update(progress);
  File seen = *fixture.Cache().Fetch(source, "/a.log");
  EXPECT_EQ(seen.currentSize, 10);
  // The progress record still has lastRead from minute 0, while the table had minute 20 from the
  // Fetch just before; update keeps the later one.
  EXPECT_GE(seen.lastRead, fetchedAt);

  // Discarded and fetched again: the first download's end is dropped.
  ASSERT_TRUE(fixture.Cache().Discard(source, "/a.log"));
  ASSERT_TRUE(fixture.Cache().Fetch(source, "/a.log"));
  ASSERT_EQ(held.downloads.size(), 2u);
  File stale = held.downloads[0];
  stale.done = true;
  stale.currentSize = stale.totalSize = 100;
  // The record now belongs to the second download and holds its path. The first one's path matches
  // neither table, so its end is ignored.
  fixture.Cache().update(stale);
  File current = *fixture.Cache().Fetch(source, "/a.log");
  EXPECT_FALSE(current.done);
  EXPECT_EQ(current.localPath, held.downloads[1].localPath);

  // A failed record stays, and is answered again without a new download.
  File failed = held.downloads[1];
  failed.done = failed.failed = true;
  failed.error = Error("Access denied: 530");
  fixture.Cache().update(failed);
  // Fetch finds the failed record in the table and hands it out with its error; the count after
  // the loop shows that no third download began.
  for (int i = 0; i < 2; ++i) {
    File again = *fixture.Cache().Fetch(source, "/a.log");
    EXPECT_TRUE(again.failed);
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->Message(), "Access denied: 530");
  }
  EXPECT_EQ(held.downloads.size(), 2u);

  // Publications for a file the cache forgot are dropped.
  ASSERT_TRUE(fixture.Cache().Discard(source, "/a.log"));
  fixture.Cache().update(failed);
  // Fails because update did not bring the record back: it changes records but does not create
  // them.
  EXPECT_FALSE(fixture.Cache().Discard(source, "/a.log"));
}

// A fetcher held by the test, registered for FTP, and a helper that ends
// one of its downloads.
struct HeldCache {
  // Declared before held, so the cache exists when the constructor registers the fetcher.
  CacheFixture fixture;
  // Does not own the fetcher: the cache does, from Register on.
  HeldFetcher* held = nullptr;
  const LogDescriptor source = Source(LogProtocol::kFtp);

  HeldCache() {
    auto fetcher = std::make_unique<HeldFetcher>(fixture.Cache());
    held = fetcher.get();
    fixture.Cache().Register(LogProtocol::kFtp, std::move(fetcher), nullptr);
  }
  RemoteFiles& Cache() { return fixture.Cache(); }
  // at throws when download i was not started, which fails the test instead of reading past the
  // end.
  File Download(size_t i) const { return held->downloads.at(i); }
  // Ends download i: well with size bytes, or failed with why.
  void End(size_t i, int64_t size, const char* why = nullptr) {
    File end = Download(i);
    end.done = true;
    end.currentSize = end.totalSize = why ? 0 : size;
    if (why) {
      end.failed = true;
      end.error = Error(why);
    }
    // Written before update, as a real copy is complete on disk before its end is published. A
    // failed download leaves its bytes here too, which lets a test see who deletes them.
    testing::WriteFile(end.localPath, std::string(static_cast<size_t>(size), 'x'));
    Cache().update(end);
  }
  // Goes through Fetch, so it also renews lastRead, and without a record it would start a new
  // download.
  File Current() { return *Cache().Fetch(source, "/a.log"); }
};

TEST(RemoteFilesTest, RefetchKeepsTheFirstCopyUntilTheSecondIsComplete) {
  HeldCache c;
  ASSERT_TRUE(c.Cache().Fetch(c.source, "/a.log"));
  c.End(0, 10);
  // The first download belongs to files_, so it does not count as pending.
  EXPECT_FALSE(c.Cache().Pending(c.source, "/a.log"));

  Result<File> second = c.Cache().Refetch(c.source, "/a.log");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->done);
  ASSERT_EQ(c.held->downloads.size(), 2u);
  const std::string first = c.Download(0).localPath, next = c.Download(1).localPath;
  EXPECT_NE(first, next);
  // Asked again while it runs: the same download, no other.
  ASSERT_TRUE(c.Cache().Refetch(c.source, "/a.log"));
  // Two downloads in all: the first, and the one second download that both Refetch calls share.
  EXPECT_EQ(c.held->downloads.size(), 2u);

  // While it runs, the first copy is what the file reads as; the second
  // is the pending one, with its progress.
  File progress = c.Download(1);
  progress.currentSize = 5;
  progress.totalSize = 20;
  c.Cache().update(progress);
  // The progress carried the second copy's path, so update changed refetches_ and left the
  // readable record alone.
  EXPECT_EQ(c.Current().localPath, first);
  EXPECT_TRUE(c.Current().done);
  ASSERT_TRUE(c.Cache().Pending(c.source, "/a.log"));
  EXPECT_EQ(c.Cache().Pending(c.source, "/a.log")->currentSize, 5);
  // A purge keeps both copies.
  ASSERT_TRUE(c.Cache().Purge());
  EXPECT_TRUE(fs::exists(first));
  // The second copy is named in refetches_ alone, so this checks that the purge reads that table
  // as well.
  EXPECT_TRUE(fs::exists(next));

  // Complete: the second takes the first's place, which is deleted.
  c.End(1, 20);
  // The record in files_ now describes the second download, path and size together.
  EXPECT_EQ(c.Current().localPath, next);
  EXPECT_EQ(c.Current().totalSize, 20);
  EXPECT_FALSE(c.Cache().Pending(c.source, "/a.log"));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(next));
}

TEST(RemoteFilesTest, AFailedRefetchLeavesTheFirstCopy) {
  HeldCache c;
  ASSERT_TRUE(c.Cache().Fetch(c.source, "/a.log"));
  c.End(0, 10);
  ASSERT_TRUE(c.Cache().Refetch(c.source, "/a.log"));
  // Three bytes are on disk when it fails, and the file stays there until the next Refetch.
  c.End(1, 3, "Connection refused");
  EXPECT_EQ(c.Current().localPath, c.Download(0).localPath);
  EXPECT_FALSE(c.Current().failed);
  std::optional<File> pending = c.Cache().Pending(c.source, "/a.log");
  ASSERT_TRUE(pending);
  // The failure is kept with the second download, so the error can be shown while the old copy is
  // still read.
  EXPECT_TRUE(pending->failed);
  EXPECT_EQ(pending->error->Message(), "Connection refused");

  // Asked again: a new second download; the failed one's copy goes.
  ASSERT_TRUE(c.Cache().Refetch(c.source, "/a.log"));
  ASSERT_EQ(c.held->downloads.size(), 3u);
  // The failed record gave its path to the new Refetch, which deleted the copy before starting the
  // fetcher.
  EXPECT_FALSE(fs::exists(c.Download(1).localPath));
  // Not done, so this is the third download and no longer the failed second.
  EXPECT_FALSE(c.Cache().Pending(c.source, "/a.log")->done);

  // Discard forgets both.
  ASSERT_TRUE(c.Cache().Discard(c.source, "/a.log"));
  // Discard removes the entries from both tables, so nothing is left pending.
  EXPECT_FALSE(c.Cache().Pending(c.source, "/a.log"));
}

TEST(RemoteFilesTest, RefetchWithoutACompleteCopyStartsAfresh) {
  HeldCache c;
  // Never fetched, and fetched but failed: a first download either way.
  ASSERT_TRUE(c.Cache().Refetch(c.source, "/a.log"));
  ASSERT_EQ(c.held->downloads.size(), 1u);
  // With a failed first record there is no copy worth keeping, so the next Refetch drops the
  // record and fetches as if for the first time.
  c.End(0, 0, "Connection refused");
  Result<File> again = c.Cache().Refetch(c.source, "/a.log");
  ASSERT_TRUE(again);
  ASSERT_EQ(c.held->downloads.size(), 2u);
  EXPECT_FALSE(c.Current().done);
  // Download 1 sits in files_ itself, not beside an older record, which is why nothing is pending
  // on the next line.
  EXPECT_EQ(c.Current().localPath, c.Download(1).localPath);
  EXPECT_FALSE(c.Cache().Pending(c.source, "/a.log"));
  // Unsupported protocols answer as Fetch does.
  Result<File> unsupported = c.Cache().Refetch(Source(LogProtocol::kSftp, 8), "/a.log");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().Message(), "Unsupported protocol: SFTP");
}

TEST(RemoteFilesTest, CancelStopsTheRunningDownload) {
  HeldCache c;
  ASSERT_TRUE(c.Cache().Fetch(c.source, "/a.log"));
  // The held fetcher does not ask for a token, so the test does. This call creates the stop source
  // that Cancel finds by the copy's path.
  std::stop_token first = c.Cache().cancelToken(c.Download(0).localPath);
  // A first download ends as cancelled at once; what it publishes later
  // is dropped.
  EXPECT_TRUE(c.Cache().Cancel(c.source, "/a.log"));
  EXPECT_TRUE(first.stop_requested());
  // The record is already failed although the download has published nothing yet.
  File cancelled = c.Current();
  EXPECT_TRUE(cancelled.done);
  EXPECT_TRUE(cancelled.failed);
  EXPECT_EQ(cancelled.error->Message(), "Download cancelled");
  // Publishes a successful end for the cancelled download. The record is done, so update leaves it
  // as it is.
  c.End(0, 10);
  EXPECT_TRUE(c.Current().failed);
  // The record counts as done, so there is nothing left to cancel.
  EXPECT_FALSE(c.Cache().Cancel(c.source, "/a.log"));

  // A second download is forgotten; the first copy stays.
  ASSERT_TRUE(c.Cache().Refetch(c.source, "/a.log"));
  // After the cancelled download, Refetch started download 1 as a first one. Completing it gives
  // the next Refetch a copy to keep, so download 2 is a true second download.
  c.End(1, 10);
  ASSERT_TRUE(c.Cache().Refetch(c.source, "/a.log"));
  std::stop_token second = c.Cache().cancelToken(c.Download(2).localPath);
  EXPECT_TRUE(c.Cache().Cancel(c.source, "/a.log"));
  EXPECT_TRUE(second.stop_requested());
  EXPECT_FALSE(c.Cache().Pending(c.source, "/a.log"));
  // Cancel erased the entry in refetches_, and the first record holds download 1's path, so this
  // end is dropped.
  c.End(2, 30);
  EXPECT_EQ(c.Current().localPath, c.Download(1).localPath);
  // The size is download 1's 10 bytes, not the 30 that the cancelled download published.
  EXPECT_EQ(c.Current().totalSize, 10);
  EXPECT_FALSE(c.Cache().Cancel(c.source, "/a.log"));
  // Nothing to cancel for a file never fetched, and no token for no copy.
  EXPECT_FALSE(c.Cache().Cancel(c.source, "/b.log"));
  EXPECT_FALSE(c.Cache().cancelToken("").stop_possible());
}

TEST(RemoteFilesTest, PurgeRemovesWhatNobodyReadForThirtyMinutes) {
  CacheFixture fixture;
  auto fetcher = std::make_unique<HeldFetcher>(fixture.Cache());
  HeldFetcher& held = *fetcher;
  fixture.Cache().Register(LogProtocol::kFtp, std::move(fetcher), nullptr);
  const LogDescriptor source = Source(LogProtocol::kFtp, 4);
  // Publishes a successful end without changing lastRead, so the age still counts from the Fetch.
  auto finish = [&](const File& download) {
    File done = download;
    done.done = true;
    fixture.Cache().update(done);
  };

  ASSERT_TRUE(fixture.Cache().Fetch(source, "/old.log"));
  finish(held.downloads[0]);
  fixture.Advance(std::chrono::minutes(2));
  ASSERT_TRUE(fixture.Cache().Fetch(source, "/recent.log"));
  finish(held.downloads[1]);
  ASSERT_TRUE(fixture.Cache().Fetch(source, "/running.log"));  // never ends
  // Left from before a restart, and an empty folder.
  testing::WriteFile(fixture.FilesPath() + "/" + sources::HashId(4) + "/ftp_left.log123", "x");
  // The file written above has no record and goes as unreferenced, whatever its age. This folder
  // has no files at all, so the last step of the purge takes it.
  fs::create_directories(fixture.FilesPath() + "/zzz");

  // Brings the clock to minute 31: the first file was fetched at 0 and is 31 minutes old, the
  // second at 2 and is 29, on either side of the 30-minute limit.
  fixture.Advance(std::chrono::minutes(29));
  ASSERT_TRUE(fixture.Cache().Purge());
  EXPECT_FALSE(fs::exists(held.downloads[0].localPath));  // 31 minutes: gone
  EXPECT_TRUE(fs::exists(held.downloads[1].localPath));   // 29 minutes: stays
  EXPECT_TRUE(fs::exists(held.downloads[2].localPath));   // running: stays, however old
  EXPECT_FALSE(fs::exists(fixture.FilesPath() + "/" + sources::HashId(4) + "/ftp_left.log123"));
  EXPECT_FALSE(fs::exists(fixture.FilesPath() + "/zzz"));
  EXPECT_NE(fixture.ServiceLog().find("Temp remote file removed: "), std::string::npos);
  EXPECT_NE(fixture.ServiceLog().find("Removing empty folder: " + fixture.FilesPath() + "/zzz"),
            std::string::npos);
}

TEST(RemoteFilesTest, PurgeExpiresByTheLastFetch) {
  CacheFixture fixture;
  auto fetcher = std::make_unique<HeldFetcher>(fixture.Cache());
  HeldFetcher& held = *fetcher;
  fixture.Cache().Register(LogProtocol::kFtp, std::move(fetcher), nullptr);
  const LogDescriptor source = Source(LogProtocol::kFtp, 4);
  for (std::string path : {"/a.log", "/b.log"}) {
    ASSERT_TRUE(fixture.Cache().Fetch(source, path));
    // The last entry is the download that the Fetch above has just started.
    File done = held.downloads.back();
    done.done = true;
    fixture.Cache().update(done);
  }
  fixture.Advance(std::chrono::minutes(29));
  ASSERT_TRUE(fixture.Cache().Fetch(source, "/b.log"));  // read again
  // Now minute 31. The first file was last fetched at 0 and is past the limit; the second was
  // fetched again at 29, so it is 2 minutes old although its download is just as old.
  fixture.Advance(std::chrono::minutes(2));
  ASSERT_TRUE(fixture.Cache().Purge());
  EXPECT_FALSE(fs::exists(held.downloads[0].localPath));
  EXPECT_TRUE(fs::exists(held.downloads[1].localPath));
  EXPECT_NE(fixture.ServiceLog().find("Removing 1 temp remote files"), std::string::npos);
  // The expired record went together with its copy, while the second file's record is still there
  // to discard.
  EXPECT_FALSE(fixture.Cache().Discard(source, "/a.log"));
  EXPECT_TRUE(fixture.Cache().Discard(source, "/b.log"));
}

TEST(RemoteFilesTest, PurgeOfADeletedCacheFolderAnswersTheWalkErrorAndRemovesNothing) {
  CacheFixture fixture;
  auto fetcher = std::make_unique<HeldFetcher>(fixture.Cache());
  HeldFetcher& held = *fetcher;
  fixture.Cache().Register(LogProtocol::kFtp, std::move(fetcher), nullptr);
  const LogDescriptor source = Source(LogProtocol::kFtp, 4);
  ASSERT_TRUE(fixture.Cache().Fetch(source, "/a.log"));
  File done = held.downloads[0];
  done.done = true;
  fixture.Cache().update(done);
  // Removes the folder behind the cache's back, so the purge's first step cannot read it.
  fs::remove_all(fixture.FilesPath());
  // Well past 30 minutes, so the record would be removed if the purge got as far as expiry.
  fixture.Advance(std::chrono::hours(1));
  Result<void> purged = fixture.Cache().Purge();
  ASSERT_FALSE(purged);
  // The message carries the folder that could not be read. The Discard below then finds the record
  // and fails on the missing copy, so its error must not be "Local file not found".
  EXPECT_NE(purged.error().Message().find(fixture.FilesPath()), std::string::npos)
      << purged.error().Message();
  // The expired record was not touched.
  EXPECT_TRUE(
      fixture.Cache().Discard(source, "/a.log").error().Message().find("Local file not found") ==
      std::string::npos);
}

TEST(RemoteFetchersTest, PortDefaultsAndAddresses) {
  struct PortCase {
    int32_t port, ftp;
  } ports[] = {{0, 21}, {-1, 21}, {70000, 21}, {65536, 21}, {1, 1}, {2121, 2121}, {65535, 65535}};
  // Ports from 1 to 65535 are taken as they are; 0, negative numbers and anything above give FTP's
  // port 21.
  for (const PortCase& c : ports) EXPECT_EQ(FtpPort(c.port), c.ftp) << c.port;

  // A source stored without its scheme is fetched by its port, as before;
  // one stored with it keeps it on every port.
  struct UrlCase {
    // Without a scheme, port 443 gives https and the other ports here http. The port is left out
    // when it is the scheme's usual one or out of range, so 70000 yields a plain address, while
    // https on 80 must spell it out.
    std::string scheme;
    int32_t port;
    // A path without a leading slash gets one, and a query such as "?x=1" passes through
    // unchanged.
    std::string path, url;
  } urls[] = {
      {"", 8080, "logs/app.log", "http://example.com:8080/logs/app.log"},
      {"", 443, "/logs/app.log", "https://example.com/logs/app.log"},
      {"", 80, "/a.log", "http://example.com/a.log"},
      {"", 0, "/a.log", "http://example.com/a.log"},
      {"", 70000, "/a.log?x=1", "http://example.com/a.log?x=1"},
      {"https", 8443, "/a.log", "https://example.com:8443/a.log"},
      {"https", 443, "/a.log", "https://example.com/a.log"},
      {"https", 80, "/a.log", "https://example.com:80/a.log"},
      {"http", 443, "/a.log", "http://example.com:443/a.log"},
      {"http", 80, "/a.log", "http://example.com/a.log"},
  };
  for (const UrlCase& c : urls) {
    LogDescriptor descriptor = Source(LogProtocol::kHttp, 1, c.path);
    descriptor.server = "example.com";
    descriptor.port = c.port;
    descriptor.scheme = c.scheme;
    EXPECT_EQ(makeUrl(descriptor), c.url) << c.scheme << " " << c.port << " " << c.path;
  }
  LogDescriptor v6 = Source(LogProtocol::kHttp, 1, "/a.log");
  v6.server = "::1";
  v6.port = 8080;
  // An IPv6 address needs brackets, or its colons could not be told from the one before the port.
  EXPECT_EQ(makeUrl(v6), "http://[::1]:8080/a.log");

  struct FtpCase {
    std::string server, path;
    // With a pattern, "*" stays as it is in the address. The leading slash of an absolute path is
    // written as %2F, because a plain one merely separates host and path; "logs/a b.log" stays
    // relative and just has its space encoded.
    bool pattern;
    std::string url;  // empty: refused
  } ftp[] = {
      {"srv", "/var/log/app.log", false, "ftp://srv:21/%2Fvar/log/app.log"},
      {"srv", "logs/a b.log", false, "ftp://srv:21/logs/a%20b.log"},
      {"srv", "/logs/*.log", true, "ftp://srv:21/%2Flogs/*.log"},
      {"srv", "/*.log", true, "ftp://srv:21/%2F/*.log"},
      {"::1", "/a.log", false, "ftp://[::1]:21/%2Fa.log"},
      {"evil@srv", "/a.log", false, ""},
      {"srv/x", "/a.log", false, ""},
      {"", "/a.log", false, ""},
  };
  for (const FtpCase& c : ftp) {
    LogDescriptor descriptor = Source(LogProtocol::kFtp, 1, c.path);
    descriptor.server = c.server;
    Result<std::string> url = FtpUrl(descriptor, c.path, c.pattern);
    // Names containing "@" or "/" would change which part of the address is the host, and an empty
    // one leaves none, so these are refused with the name in the message.
    if (c.url.empty()) {
      ASSERT_FALSE(url) << c.server;
      EXPECT_EQ(url.error().Message(), "Invalid server name: " + c.server);
    } else {
      ASSERT_TRUE(url) << c.server;
      EXPECT_EQ(*url, c.url);
    }
  }
}

}  // namespace
}  // namespace tarnwick::remote
