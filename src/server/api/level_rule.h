// The level rule of a log source's file, chosen when the file is opened: a
// local path separates its folders with either slash, a remote one with
// "/" only.
#pragma once

#include <string_view>

#include "engine/log_level.h"
#include "sources/log_descriptor.h"

namespace tarnwick::server {

inline engine::LevelRule LevelRuleOf(const sources::LogDescriptor& descriptor,
                                     std::string_view file) {
  return engine::LevelRuleFor(file, descriptor.IsLocal() ? engine::PathSeparators::kBothSlashes
                                                         : engine::PathSeparators::kSlashOnly);
}

}  // namespace tarnwick::server
