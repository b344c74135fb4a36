// The banner and machine summary written into the service log at every
// start, so that each run can be told apart and a support request carries
// the essentials. The user log carries none of it: it is what the users of
// the pages read about their own requests.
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

// The one-line licence statement both logs carry.
std::string_view LicenceLine();

std::string osTitle();
std::string osString();

}  // namespace tarnwick::service
