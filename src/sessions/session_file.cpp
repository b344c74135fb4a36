/*
 * Opens the session database, giving a file that will not open one more chance by deleting it and
 * opening the path afresh, then sees to it that the configuration bucket exists.
 */
#include "sessions/session_file.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "sessions/store.h"

namespace tarnwick::sessions {

namespace {

// A bucket of the session data file kept for configuration; nothing is in it.
constexpr std::string_view kConfigBucket = "sessions.config";

}  // namespace

std::unique_ptr<kv::DB> OpenOrRecreateSessionFile(logging::Logger& logger,
                                                  const std::string& path) {
  auto opened = OpenSessionFile(path);
  if (!opened) {
    logger.Errorf("Could not open sessions file %s: %v", path, opened.error());
    logger.Infof("Attempt to recreate sessions file %s", path);
    std::error_code ignored;
    // The removal's own error is dropped: if the file is still in the way, the second open fails
    // and that is logged.
    std::filesystem::remove(path, ignored);
    opened = OpenSessionFile(path);
    if (opened) {
      logger.Infof("Sessions file recreated: %s", path);
    } else {
      logger.Errorf("Could not open sessions file %s: %v", path, opened.error());
    }
  }
  if (!opened) return nullptr;
  std::unique_ptr<kv::DB> db = std::move(*opened);

  auto init = db->Update([](kv::Tx& tx) -> Result<void> {
    auto bucket = tx.CreateBucketIfNotExists(kConfigBucket);
    if (!bucket) return Fail(bucket.error());
    return Ok();
  });
  // Failing to create the bucket is only logged; the caller still gets the open database.
  if (!init) logger.Errorf("Could not init sessions file %s: %v", path, init.error());
  return db;
}

}  // namespace tarnwick::sessions
