/*
 * Checks the banner's split into lines and the order of the service-log header. The header test
 * logs through a real manager into a temporary file, then reads the file back and compares levels
 * and messages.
 */
#include "service/banner.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tarnwick::service {
namespace {

TEST(BannerTest, SixLinesAndAnEmptyOne) {
  auto lines = BannerLines();
  ASSERT_EQ(lines.size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(lines[i].empty()) << i;
  EXPECT_EQ(lines[6], "");
}

// Messages of a log written through a real manager.
std::vector<std::string> Written(const std::function<void(logging::Logger&)>& write) {
  // Declared before the manager, so the manager is destroyed first.
  testing::TempDir dir;
  auto manager = logging::Manager::NewFile(dir.Join("x.log"), {{"tarnwick", "Tarnwick", 0}});
  EXPECT_TRUE(manager.has_value());
  (*manager)->WithNanos(false);
  write(*(*manager)->ForCategory("tarnwick"));
  std::vector<std::string> messages;
  std::string text = testing::ReadFile(dir.Join("x.log"));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // Keeps the six-character level column and the text after the first "] ", dropping what varies
    // between runs, to give "INFO  |Data path: /srv/data".
    messages.push_back(line.substr(0, 6) + "|" + line.substr(line.find("] ") + 2));
    start = end + 1;
  }
  return messages;
}

TEST(BannerTest, ServiceHeaderEndsWithDataPathOrDevMode) {
  struct Case {
    bool developer;
    std::string last;
  } cases[] = {{false, "INFO  |Data path: /srv/data"}, {true, "INFO  |Dev Mode: On"}};
  for (const auto& c : cases) {
    auto lines = Written([&](logging::Logger& log) {
      headerLogging(log, BannerContext{"2.0.66", "/srv/data", c.developer});
    });
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "INFO  |" + std::string(72, '='));
    // Index 0 is the rule and 1 to 6 are the art, so 7 is the banner's empty last entry.
    EXPECT_EQ(lines[7], "INFO  |");
    EXPECT_EQ(lines.back(), c.last);
  }
}

}  // namespace
}  // namespace tarnwick::service
