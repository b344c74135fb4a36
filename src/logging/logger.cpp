/*
 * Tests levels and hands finished lines to the Manager, which does the writing. The level sits
 * behind a shared mutex: concurrent level tests do not block one another, and SetLevel waits until
 * it has the lock alone.
 */
#include "logging/logger.h"

#include <mutex>

#include "logging/manager.h"

namespace tarnwick::logging {

Logger::Logger(Manager& manager, Category category, std::string prefix)
    : manager_(manager),
      category_(std::move(category)),
      prefix_(std::move(prefix)),
      minLevel_(category_.level) {}

void Logger::SetLevel(Level level) {
  std::unique_lock lock(muMinLevel_);
  minLevel_ = level;
}

Level Logger::GetLevel() const {
  std::shared_lock lock(muMinLevel_);
  return minLevel_;
}

bool Logger::allow(Level level) const {
  std::shared_lock lock(muMinLevel_);
  return level >= minLevel_;
}

void Logger::write(Level level, const std::string& message) {
  // Nobody could do better with a failed log line than drop it.
  (void)manager_.Output(level, prefix_, message);
}

}  // namespace tarnwick::logging
