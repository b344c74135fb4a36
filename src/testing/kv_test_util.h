// Helpers shared by the kv tests: raw access to the pages of a closed data
// file, for building damaged and unusual files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kv/check.h"
#include "kv/db.h"
#include "kv/page.h"
#include "testing/temp_dir.h"

namespace tarnwick::kv::testing {

using tarnwick::testing::TempDir;

inline std::string ReadBytes(const std::string& path, uint64_t offset, size_t size) {
  std::string out(size, '\0');
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t n = pread(fd, out.data(), size, static_cast<off_t>(offset));
  ::close(fd);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

inline void WriteBytes(const std::string& path, uint64_t offset, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The meta record of meta page index (0 or 1) of a 4096-byte-page file.
inline internal::Meta ReadMetaPage(const std::string& path, int index) {
  std::string record =
      ReadBytes(path, index * 4096 + internal::kPageHeaderSize, internal::kMetaRecordSize);
  auto meta = internal::DecodeMeta(reinterpret_cast<const uint8_t*>(record.data()));
  return meta.value_or(internal::Meta{});
}

inline void WriteMetaPage(const std::string& path, int index, const internal::Meta& meta) {
  uint8_t record[internal::kMetaRecordSize];
  internal::EncodeMeta(meta, record);
  WriteBytes(path, index * 4096 + internal::kPageHeaderSize,
             std::string_view(reinterpret_cast<const char*>(record), sizeof record));
}

inline std::string Describe(const CheckReport& report) {
  std::string out;
  for (const auto& p : report.problems) out += p + "\n";
  return out;
}

// Asserts that the file passes the checker and returns the report.
inline CheckReport ExpectSound(const std::string& path) {
  auto report = CheckFile(path);
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().Message());
  if (!report) return {};
  EXPECT_TRUE(report->Ok()) << Describe(*report);
  return *report;
}

}  // namespace tarnwick::kv::testing
