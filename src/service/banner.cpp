/*
 * Writes the opening block of the service log: a rule, the ASCII-art banner, a machine summary,
 * the paths and, in developer mode, a closing mode line. headerLogging sets the order and hands
 * the middle part to WriteSummary, which asks the platform layer for each value at the moment of
 * the call. Nothing is cached and no state is shared; the caller supplies the logger and the run's
 * context. The closing rule is a separate call, so a caller can log further lines between header
 * and footer.
 */
#include "service/banner.h"

#include <unistd.h>

#include <filesystem>

#include "base/format.h"
#include "platform/platform.h"
#include "service/human_bytes.h"

namespace tarnwick::service {
namespace {

constexpr uint64_t kByteBase = 1024;
constexpr size_t kServiceRuleWidth = 72;

constexpr std::string_view kBanner =
    " _____                        _      _\n"
    "|_   _|_ _ _ __ _ ____      _(_) ___| | __\n"
    "  | |/ _` | '__| '_ \\ \\ /\\ / / |/ __| |/ /\n"
    "  | | (_| | |  | | | \\ V  V /| | (__|   <\n"
    "  |_|\\__,_|_|  |_| |_|\\_/\\_/ |_|\\___|_|\\_\\\n"
    "        log files, read in the browser\n";

// The summary lines of the header: version, system, processors,
// memory, disk, host and time zone.
void WriteSummary(logging::Logger& logger, const BannerContext& context) {
  // Queried before the first summary line is logged, so a failure shows up as an error line ahead
  // of "Version:". The summary then goes on without its disk line.
  auto disk = platform::DiskUsage(context.dataPath);
  if (!disk) logger.Errorf("Error getting disk usage: %v", disk.error());
  std::string host = platform::HostName().value_or("");
  platform::OsVersion os = platform::GetOSVersionName();
  platform::TimeZone zone = platform::CurrentTimeZone();

  logger.Infof("Version: %s", context.version);
  logger.Infof("System: %s", osString() + " - " + platform::ArchitectureName());
  logger.Infof("%s: %s (build %s)%s", osTitle(), os.productName, os.build, "");
  logger.Infof("CPUs: %d", platform::UsableProcessors());
  logger.Infof("Memory: %s", humanBytes(platform::SystemMemory(), SizeUnits(), kByteBase));
  // The product is taken in 128 bits because used * 100 can exceed 64 bits for very large volumes.
  // The division truncates: 2 used of 3 gives 66.
  if (disk) {
    // A volume that reports no size at all is shown as 0% used.
    uint64_t percent =
        disk->all == 0
            ? 0
            : static_cast<uint64_t>(static_cast<unsigned __int128>(disk->used) * 100 / disk->all);
    logger.Infof("Disk usage: %d%% (%s / %s)", percent,
                 humanBytes(disk->used, SizeUnits(), kByteBase),
                 humanBytes(disk->all, SizeUnits(), kByteBase));
  }
  logger.Infof("Host: %s", host);
  logger.Infof("Time zone: %s %s", zone.abbreviation, zone.offset);
}

std::string CurrentPath() {
  std::error_code ignored;
  // The error_code overload keeps a failed lookup, such as a deleted working directory, from
  // throwing; the path is then logged as empty.
  return std::filesystem::current_path(ignored).string();
}

}  // namespace

// Splits at each line feed and also keeps what follows the last one. As the banner ends in a line
// feed, its six lines yield seven entries, the last empty. The views point into a string literal,
// so they stay valid after the return.
std::vector<std::string_view> BannerLines() {
  std::vector<std::string_view> lines;
  std::string_view rest = kBanner;
  for (;;) {
    size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view LicenceLine() {
  return "Tarnwick is licensed software: use is subject to the terms of its licence agreement";
}

std::string osTitle() { return platform::OsTitle(); }
std::string osString() { return platform::OsString(); }

void headerLogging(logging::Logger& logger, const BannerContext& context) {
  logger.Info(std::string(kServiceRuleWidth, '='));
  for (std::string_view line : BannerLines()) logger.Info(line);
  WriteSummary(logger, context);
  logger.Infof("Current path: %s", CurrentPath());
  logger.Infof("Data path: %s", context.dataPath);
  if (context.developerMode) logger.Info("Dev Mode: On");
}

void footerLogging(logging::Logger& logger) { logger.Info(std::string(kServiceRuleWidth, '=')); }

}  // namespace tarnwick::service
