/*
 * Feeds ProgressReader buffers of a fixed size and checks how often it reports and what it counts.
 * Feed records the reports and compares the bytes the sink took with Total; the table then bounds
 * the number of reports and the distance between them. A failing sink is tested apart.
 */
#include "remote/progress_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::remote {
namespace {

struct Report {
  int64_t current, expected;
};

// Feeds total bytes in chunks of chunk and returns the reports.
std::vector<Report> Feed(int64_t length, int64_t total, int64_t chunk) {
  std::vector<Report> reports;
  int64_t sunk = 0;
  ProgressReader reader(
      [&](std::span<const char> bytes) -> Result<void> {
        sunk += static_cast<int64_t>(bytes.size());
        return Ok();
      },
      length,
      [&](int64_t current, int64_t expected, double) {
        reports.push_back({current, expected});
      });
  std::vector<char> buffer(static_cast<size_t>(chunk));
  for (int64_t done = 0; done < total; done += chunk) {
    EXPECT_TRUE(reader.Read({buffer.data(), static_cast<size_t>(std::min(chunk, total - done))}));
  }
  EXPECT_EQ(reader.Total(), total);
  EXPECT_EQ(sunk, total);
  return reports;
}

TEST(ProgressReaderTest, ReportsWhenTheShareMovedByMoreThanTwoPoints) {
  // Two points of 1000000 are 20000 bytes and a report needs more: chunks of 32768 give 30
  // reports, the short last one of 16960 adding none, chunks of 1000 report after 21000 bytes, 47
  // times, and single bytes after 20001, 49 times.
  struct Case {
    int64_t length, total, chunk;
    size_t minReports, maxReports;
  } cases[] = {
      {1000000, 1000000, 32768, 25, 50},  // one buffer is 3.3 points
      {1000000, 1000000, 1000, 45, 50},
      {1000000, 1000000, 1, 45, 50},
      {0, 5000, 100, 1, 1},   // unknown size: one report on the first bytes
      {-1, 5000, 100, 0, 0},  // no declared length: none
  };
  for (const Case& c : cases) {
    std::vector<Report> reports = Feed(c.length, c.total, c.chunk);
    EXPECT_GE(reports.size(), c.minReports) << c.length << "/" << c.chunk;
    EXPECT_LE(reports.size(), c.maxReports) << c.length << "/" << c.chunk;
    int64_t last = 0;
    for (const Report& report : reports) {
      EXPECT_EQ(report.expected, c.length);
      if (c.length > 0) {
        EXPECT_GT(report.current - last, c.length / 50) << c.length << "/" << c.chunk;
      }
      last = report.current;
    }
  }
  // The first buffer is counted before it is reported.
  EXPECT_EQ(Feed(0, 5000, 100)[0].current, 100);
}

TEST(ProgressReaderTest, ASinkErrorIsTheAnswerAndCountsNothing) {
  // One byte of 10 would be ten points and so a report, had it been counted.
  ProgressReader reader([](std::span<const char>) -> Result<void> { return Fail("disk full"); }, 10,
                        [](int64_t, int64_t, double) { ADD_FAILURE() << "reported"; });
  char byte = 'x';
  Result<void> read = reader.Read({&byte, 1});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "disk full");
  EXPECT_EQ(reader.Total(), 0);
}

}  // namespace
}  // namespace tarnwick::remote
