// The banner and machine summary written at every start, so that each run
// can be told apart in the logs and a support request carries the
// essentials.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "logging/manager.h"

namespace tarnwick::service {

// The product name in ASCII art: six lines and an empty one after them.
std::vector<std::string_view> BannerLines();

// What the summary needs to know about this run.
struct BannerContext {
  std::string version;
  std::string dataPath;
  bool developerMode = false;
};

// Service-log header: rule, banner, summary, and the data path or
// "Dev Mode: On".
void headerLogging(logging::Logger& logger, const BannerContext& context);
// The rule that closes the service-log header.
void footerLogging(logging::Logger& logger);
// User-log header: a shorter rule, the banner at debug level, the summary
// without paths, and the licence line. newFile is not used.
void headerUserLogging(logging::Logger& logger, bool newFile, const BannerContext& context);

// The one-line licence statement both logs carry.
std::string_view LicenceLine();

std::string osTitle();
std::string osString();

}  // namespace tarnwick::service
