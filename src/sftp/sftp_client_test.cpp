// What needs no server: port defaults, "~/" paths, keys and their masked
// form, known-hosts lines, and a virtual file that was never opened.
#include "sftp/sftp_client.h"

#include <gtest/gtest.h>

#include "logging/manager.h"
#include "sftp/sftp_conn_pool.h"
#include "sftp/sftp_virtual_file.h"

namespace tarnwick::sftp {
namespace {

TEST(SftpClientTest, EffectivePortDefaultsTo22) {
  struct Case {
    int32_t port;
    int32_t want;
  } cases[] = {{0, 22},      {-1, 22},       {1, 1},      {22, 22},
               {2222, 2222}, {65535, 65535}, {65536, 22}, {70000, 22}};
  for (const Case& c : cases) EXPECT_EQ(EffectivePort(c.port), c.want) << "port " << c.port;
}

TEST(SftpClientTest, WithoutHomePrefixDropsOnlyALeadingTildeSlash) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"~/logs/app.log", "logs/app.log"},
               {"/var/log/syslog", "/var/log/syslog"},
               {"~", "~"},
               {"~user/x.log", "~user/x.log"},
               {"a/~/b", "a/~/b"},
               {"~/", ""}};
  for (const Case& c : cases) EXPECT_EQ(WithoutHomePrefix(c.path), c.want) << "path " << c.path;
}

TEST(SftpClientTest, KnownHostsLineBracketsOtherPorts) {
  EXPECT_EQ(KnownHostsLine("10.0.0.5", 22, "ssh-ed25519", "AAAAC3Nz"),
            "10.0.0.5 ssh-ed25519 AAAAC3Nz");
  EXPECT_EQ(KnownHostsLine("127.0.0.1", 2222, "ssh-rsa", "AAAAB3"),
            "[127.0.0.1]:2222 ssh-rsa AAAAB3");
  EXPECT_EQ(KnownHostsLine("::1", 2200, "ecdsa-sha2-nistp256", "AAAAE2"),
            "[::1]:2200 ecdsa-sha2-nistp256 AAAAE2");
}

TEST(SftpParametersTest, KeyCarriesThePortAsConfiguredAndMasksThePassword) {
  SftpParameters parameters{"logs.example", 0, "ann", "s3cret", "/var/log/app.log"};
  EXPECT_EQ(parameters.key(), "sftp://ann:s3cret@logs.example:0//var/log/app.log");
  EXPECT_EQ(parameters.maskedKey(), "sftp://ann:******@logs.example:0//var/log/app.log");
  SftpParameters other = parameters;
  other.password = "other";
  EXPECT_NE(parameters.key(), other.key());
  other = parameters;
  other.user = "bob";
  EXPECT_NE(parameters.key(), other.key());
}

TEST(SftpVirtualFileTest, OperationsBeforeOpenFailAsNotOpen) {
  auto manager = logging::Manager::NewFile("/dev/null", {{"admin", "Admin", logging::kOff}});
  ASSERT_TRUE(manager.has_value());
  SftpConnPool pool(*(*manager)->ForCategory("admin"), SshOptions{});
  sources::LogDescriptor descriptor;
  descriptor.protocol = sources::LogProtocol::kSsh;
  descriptor.server = "127.0.0.1";
  SftpVirtualFile file("/var/log/app.log", descriptor, pool);
  EXPECT_EQ(file.Name(), "/var/log/app.log");
  char byte;
  Result<int64_t> size = file.FileSize();
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().Message(), "File not open: /var/log/app.log");
  EXPECT_EQ(file.ReadAt(std::span<char>(&byte, 1), 0).error().Message(),
            "File not open: /var/log/app.log");
  EXPECT_EQ(file.Read(std::span<char>(&byte, 1)).error().Message(),
            "File not open: /var/log/app.log");
  EXPECT_EQ(file.Seek(0, engine::Whence::kStart).error().Message(),
            "File not open: /var/log/app.log");
  EXPECT_TRUE(file.Close().has_value());
}

}  // namespace
}  // namespace tarnwick::sftp
