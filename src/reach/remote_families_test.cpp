// The remote families against real peers on 127.0.0.1: an HTTP server for
// a fetched copy, an FTP server for a listed folder, and an sshd for a file
// read in place, listed and exported through the one SFTP pool.
#include <gtest/gtest.h>

#include <array>

#include "reach/fetched_family.h"
#include "reach/ssh_family.h"
#include "remote/ftp_fetcher.h"
#include "remote/http_fetcher.h"
#include "remote/sftp_fetcher.h"
#include "testing/peer_servers.h"
#include "testing/remote_cache_test_util.h"
#include "testing/ssh_server.h"

namespace tarnwick::reach {
namespace {

using sources::LogDescriptor;
using sources::LogProtocol;

constexpr const char* kUser = "reader";
constexpr const char* kPassword = "secret-7";

// Everything the engine would read of an opened file.
std::string ReadAll(engine::VirtualFile& file) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (int64_t at = 0;;) {
    Result<size_t> read = file.ReadAt(buffer, at);
    if (!read || *read == 0) return text;
    text.append(buffer.data(), *read);
    at += static_cast<int64_t>(*read);
  }
}

// Opens until the copy is complete (a fetched file) or fails.
Result<Opened> OpenWhenCopied(Reach& reach, const LogDescriptor& source, const std::string& file) {
  Result<Opened> opened = reach.Open(source, file);
  remote::WaitFor([&] {
    opened = reach.Open(source, file);
    return !opened || opened->file || (opened->copy && opened->copy->failed);
  });
  return opened;
}

class FetchedFamilyTest : public ::testing::Test {
 protected:
  FetchedFamilyTest() {
    testing::WriteFile(root_.Join("app.log"), "one\ntwo\nthree\n");
    testing::WriteFile(root_.Join("b.log"), "b\n");
    fixture_.Cache().Register(LogProtocol::kFtp, remote::NewFtpFetcher(fixture_.Cache()),
                              remote::NewFtpLister(fixture_.Cache()));
    fixture_.Cache().Register(LogProtocol::kHttp, remote::NewHttpFetcher(fixture_.Cache()),
                              nullptr);
    std::shared_ptr<Family> fetched = NewFetchedFamily(fixture_.Cache());
    reach_.Register(LogProtocol::kFtp, fetched);
    reach_.Register(LogProtocol::kHttp, fetched);
  }

  LogDescriptor Source(LogProtocol protocol, int port, std::string path) const {
    LogDescriptor descriptor;
    descriptor.id = protocol == LogProtocol::kFtp ? 21 : 80;
    descriptor.protocol = protocol;
    descriptor.server = "127.0.0.1";
    descriptor.port = port;
    if (protocol == LogProtocol::kFtp) {
      descriptor.user = kUser;
      descriptor.password = kPassword;
    }
    descriptor.path = std::move(path);
    return descriptor;
  }

  testing::TempDir root_;
  remote::CacheFixture fixture_;
  Reach reach_;
};

TEST_F(FetchedFamilyTest, AFileIsReadFromItsCompleteCopyAndNeverFollowed) {
  testing::HttpServer http(root_.Path());
  const LogDescriptor source = Source(LogProtocol::kHttp, http.Port(), "/files/app.log");
  Result<Opened> opened = OpenWhenCopied(reach_, source, source.path);
  ASSERT_TRUE(opened) << opened.error().Message();
  ASSERT_NE(opened->file, nullptr);
  EXPECT_EQ(ReadAll(*opened->file), "one\ntwo\nthree\n");
  EXPECT_EQ(opened->path, "/files/app.log");
  EXPECT_FALSE(opened->abilities.follow);
  EXPECT_FALSE(opened->abilities.changeNotification);
  EXPECT_EQ(opened->abilities.exportWay, ExportWay::kFromCopy);
  EXPECT_EQ(opened->abilities.read, ReadWay::kFromCopy);
  ASSERT_TRUE(opened->copy);
  EXPECT_TRUE(opened->copy->done);
  EXPECT_EQ(opened->copy->currentSize, 14);
}

TEST_F(FetchedFamilyTest, AFolderReadsOnlyTheNamesOfItsListing) {
  testing::FtpServer ftp(root_.Path(), kUser, kPassword);
  const LogDescriptor folder = Source(LogProtocol::kFtp, ftp.Port(), "/");
  Listing listing = reach_.List(folder, true);
  ASSERT_TRUE(remote::WaitFor([&] {
    listing = reach_.List(folder, false);
    return !listing.listing;
  }));
  ASSERT_FALSE(listing.error) << listing.error->Message();
  std::sort(listing.files.begin(), listing.files.end());
  EXPECT_EQ(listing.files, (std::vector<std::string>{"app.log", "b.log"}));

  Result<Opened> listed = OpenWhenCopied(reach_, folder, "/b.log");
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_NE(listed->file, nullptr);
  EXPECT_EQ(ReadAll(*listed->file), "b\n");
  for (const char* other : {"/c.log", "/../b.log", "/x/b.log", "", "/"}) {
    Result<Opened> refused = reach_.Open(folder, other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().Message(), kNotOfThisSource) << other;
    EXPECT_FALSE(reach_.Prepare(folder, other, false)) << other;
  }
}

TEST_F(FetchedFamilyTest, AFailedDownloadIsTheCopysStateNotAFile) {
  testing::HttpServer http(root_.Path());
  const LogDescriptor source = Source(LogProtocol::kHttp, http.Port(), "/files/absent.log");
  Result<Opened> opened = OpenWhenCopied(reach_, source, source.path);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->file, nullptr);
  ASSERT_TRUE(opened->copy);
  EXPECT_TRUE(opened->copy->failed);
  ASSERT_TRUE(opened->copy->error);
  std::optional<Error> kept = reach_.FamilyOf(source).value()->KeptFailure(source, source.path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Message(), opened->copy->error->Message());
}

class SshFamilyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testing::TestSshServer::Start(&skip_); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << skip_;
    sftp::SshOptions options;
    options.knownHostsFile = fixture_.Scratch("known_hosts");
    options.systemKnownHostsFile = "";
    pool_ = std::make_unique<sftp::SftpConnPool>(fixture_.Cache().logger(), options);
    fixture_.Cache().Register(LogProtocol::kSsh, remote::NewSftpFetcher(fixture_.Cache(), *pool_),
                              remote::NewSftpLister(fixture_.Cache(), *pool_));
    reach_.Register(LogProtocol::kSsh, NewSshFamily(*pool_, fixture_.Cache()));
  }
  // The cache's tasks use the pool: they end before it goes.
  void TearDown() override {
    fixture_.Cache().Stop();
    pool_.reset();
  }

  LogDescriptor Source(std::string path) const {
    LogDescriptor descriptor;
    descriptor.id = 22;
    descriptor.protocol = LogProtocol::kSsh;
    descriptor.path = std::move(path);
    descriptor.server = "127.0.0.1";
    descriptor.port = server_->Port();
    descriptor.user = server_->User();
    descriptor.password = server_->Password();
    return descriptor;
  }

  static inline std::unique_ptr<testing::TestSshServer> server_;
  static inline std::string skip_;
  remote::CacheFixture fixture_;
  std::unique_ptr<sftp::SftpConnPool> pool_;
  Reach reach_;
};

TEST_F(SshFamilyTest, AFileIsReadInPlaceListedAndExportedThroughOnePool) {
  const std::string path = server_->WriteFile("in-place.log", "first\nsecond\n");
  server_->WriteFile("other.log", "o\n");
  const LogDescriptor single = Source(path);

  Result<Opened> opened = reach_.Open(single, path);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(ReadAll(*opened->file), "first\nsecond\n");
  EXPECT_FALSE(opened->copy);
  EXPECT_TRUE(opened->abilities.follow);
  EXPECT_FALSE(opened->abilities.changeNotification);
  EXPECT_EQ(opened->abilities.exportWay, ExportWay::kFromCopy);
  EXPECT_EQ(opened->abilities.read, ReadWay::kInPlace);
  // The file the engine opens itself reads the same bytes over the pool.
  std::unique_ptr<engine::VirtualFile> inPlace = reach_.Way(single).File(single, path);
  ASSERT_TRUE(inPlace->OpenFile());
  EXPECT_EQ(ReadAll(*inPlace), "first\nsecond\n");
  EXPECT_FALSE(reach_.Open(single, server_->Folder() + "/other.log"));

  Result<Progress> copy = reach_.Prepare(single, path, false);
  ASSERT_TRUE(remote::WaitFor([&] {
    copy = reach_.Prepare(single, path, false);
    return !copy || copy->done;
  }));
  ASSERT_TRUE(copy) << copy.error().Message();
  ASSERT_FALSE(copy->failed) << copy->error->Message();
  EXPECT_EQ(testing::ReadFile(copy->localPath), "first\nsecond\n");

  const LogDescriptor folder = Source(server_->Folder() + "/");
  Listing listing = reach_.List(folder, true);
  ASSERT_TRUE(remote::WaitFor([&] {
    listing = reach_.List(folder, false);
    return !listing.listing;
  }));
  ASSERT_FALSE(listing.error) << listing.error->Message();
  EXPECT_NE(std::find(listing.files.begin(), listing.files.end(), "other.log"),
            listing.files.end());
  Result<Opened> listed = reach_.Open(folder, server_->Folder() + "/other.log");
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(ReadAll(*listed->file), "o\n");
}

}  // namespace
}  // namespace tarnwick::reach
