/*
 * Runs the identifier store against real files in a temporary folder. The tests follow one file
 * from absent through stored, replaced and edited by hand, then provoke a failed read and a failed
 * write to check which path the error names.
 */
#include "platform/device_id_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempDir;

TEST(DeviceIdStoreTest, NoFileIsNoIdentifier) {
  TempDir dir;
  auto stored = ReadDeviceId(dir.Path());
  ASSERT_TRUE(stored.has_value()) << stored.error().Message();
  EXPECT_FALSE(stored->has_value());
}

TEST(DeviceIdStoreTest, StoresPrivatelyAndReadsBackTrimmed) {
  TempDir dir;
  // With no umask in force, the 0600 checked below must come from the store itself.
  mode_t oldMask = umask(0);
  ASSERT_TRUE(StoreDeviceId(dir.Path(), "1pKX6o4R3g0rMwzk9XWTdE"));
  umask(oldMask);
  struct stat info {};
  ASSERT_EQ(stat(dir.Join("device-id").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(tarnwick::testing::ReadFile(dir.Join("device-id")), "1pKX6o4R3g0rMwzk9XWTdE\n");
  EXPECT_EQ(ReadDeviceId(dir.Path()).value(), "1pKX6o4R3g0rMwzk9XWTdE");

  // Replaced whole; a file an administrator edited reads without its blanks.
  ASSERT_TRUE(StoreDeviceId(dir.Path(), "second"));
  EXPECT_EQ(ReadDeviceId(dir.Path()).value(), "second");
  dir.Write("device-id", "  edited \r\n\n");
  EXPECT_EQ(ReadDeviceId(dir.Path()).value(), "edited");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("device-id.new")));
}

TEST(DeviceIdStoreTest, FailuresNameTheFile) {
  TempDir dir;
  // A folder opens read-only without error and fails only at read, so the message starts with
  // "read", not "open".
  std::filesystem::create_directory(dir.Join("device-id"));
  auto read = ReadDeviceId(dir.Path());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Message().rfind("read " + dir.Join("device-id") + ": ", 0), 0u)
      << read.error().Message();
  // What fails is creating the ".new" file, yet the error names the final path.
  auto stored = StoreDeviceId(dir.Join("missing-folder"), "x");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(
      stored.error().Message().rfind("write " + dir.Join("missing-folder/device-id") + ": ", 0), 0u)
      << stored.error().Message();
}

}  // namespace
}  // namespace tarnwick::platform
