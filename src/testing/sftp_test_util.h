// The shared set-up of the SFTP tests: one real sshd for the suite, a
// service log in a scratch folder whose lines the tests read, and a pool
// with its own known-hosts file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logging/manager.h"
#include "sftp/sftp_conn_pool.h"
#include "testing/ssh_server.h"
#include "testing/temp_dir.h"

namespace tarnwick::sftp {

class SftpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testing::TestSshServer::Start(&skipReason_); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << skipReason_;
    auto manager = logging::Manager::NewFile(scratch_.Join("tarnwick.log"),
                                             {{"admin", "Admin", logging::kDebug}});
    ASSERT_TRUE(manager.has_value());
    log_ = std::move(*manager);
    options_.knownHostsFile = scratch_.Join("known_hosts");
    options_.systemKnownHostsFile = "";
    pool_ = std::make_unique<SftpConnPool>(Logger(), options_);
  }

  logging::Logger& Logger() { return *log_->ForCategory("admin"); }
  std::string LogText() const { return testing::ReadFile(scratch_.Join("tarnwick.log")); }
  // How many SSH handshakes the pool made so far (one line each).
  size_t Handshakes() const {
    std::string text = LogText();
    size_t count = 0;
    for (size_t at = text.find("Connect SSH: "); at != std::string::npos;
         at = text.find("Connect SSH: ", at + 1)) {
      ++count;
    }
    return count;
  }

  SftpParameters Parameters(const std::string& path) const {
    return SftpParameters{"127.0.0.1", server_->Port(), server_->User(), server_->Password(), path};
  }

  static std::unique_ptr<testing::TestSshServer> server_;
  static std::string skipReason_;
  testing::TempDir scratch_;
  std::unique_ptr<logging::Manager> log_;
  SshOptions options_;
  std::unique_ptr<SftpConnPool> pool_;
};

inline std::unique_ptr<testing::TestSshServer> SftpServerTest::server_;
inline std::string SftpServerTest::skipReason_;

}  // namespace tarnwick::sftp
