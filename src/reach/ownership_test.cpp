#include "reach/ownership.h"

#include <gtest/gtest.h>

namespace tarnwick::reach {
namespace {

TEST(OwnershipTest, OwnedRemotePathAcceptsOnlyTheSourcesFiles) {
  auto source = [](std::string path) {
    sources::LogDescriptor descriptor;
    descriptor.id = 3;
    descriptor.protocol = sources::LogProtocol::kSsh;
    descriptor.server = "logs.example";
    descriptor.path = std::move(path);
    return descriptor;
  };
  const std::vector<std::string> listed = {"a.log", "b.log"};
  const struct {
    const char* name;
    std::string path;
    std::string file;
    std::optional<std::string> want;
  } cases[] = {
      {"single file, its own path", "/var/log/app.log", "/var/log/app.log", "/var/log/app.log"},
      {"single file, another path", "/var/log/app.log", "/etc/shadow", std::nullopt},
      {"single file, home relative", "~/app.log", "~/app.log", "~/app.log"},
      {"folder, a listed name", "/var/log/", "/var/log/a.log", "/var/log/a.log"},
      {"pattern, a listed name", "/var/log/*.log", "/var/log/b.log", "/var/log/b.log"},
      {"folder, a name not listed", "/var/log/", "/var/log/c.log", std::nullopt},
      {"folder, another folder", "/var/log/", "/etc/a.log", std::nullopt},
      {"folder, a name with a slash", "/var/log/", "/var/log/x/a.log", std::nullopt},
      {"folder, a climb", "/var/log/", "/var/log/../a.log", std::nullopt},
      {"folder, the folder itself", "/var/log/", "/var/log/", std::nullopt},
      {"relative pattern", "*.log", "a.log", "a.log"},
      {"empty file", "/var/log/app.log", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OwnedRemotePath(source(c.path), c.file, listed), c.want) << c.name;
  }
  sources::LogDescriptor local = source("/var/log/app.log");
  local.protocol = sources::LogProtocol::kLocal;
  EXPECT_EQ(OwnedRemotePath(local, "/var/log/app.log", listed), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::reach
