// `tarnwick config`: what an administrator at the machine may change in the
// data file without the dashboard — the two settings, and the login when
// its password is lost.
//
//   tarnwick config [--data DIR] get KEY
//   tarnwick config [--data DIR] set KEY VALUE
//   tarnwick config [--data DIR] reset-login
//   tarnwick config [--data DIR] set-login USER
//
// DIR is the data folder (default: the service's). The data file is locked
// exclusively while a service has it open, and a change made beside a
// running service would be lost or overwritten, so every subcommand refuses
// while the file is held rather than waiting for the service to end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::service {

// A setting the command reads and changes, with the values it accepts.
struct ConfigSetting {
  std::string_view key;
  int32_t minimum;
  int32_t maximum;
  int32_t defaultValue;
};

// "admin.port" (1 to 65535) and "page.size" (1 to 10000).
std::span<const ConfigSetting> ConfigSettings();

// The setting named key, or the error "Unknown setting %s: the settings are
// admin.port and page.size".
Result<ConfigSetting> FindConfigSetting(std::string_view key);

// The value text stands for: a whole decimal number within the setting's
// range, digits only. Errors: "%s must be a whole number from %d to %d, not
// %s" (key, range, the text as given).
Result<int32_t> ParseSettingValue(const ConfigSetting& setting, std::string_view text);

// The port the service in folder will listen on: its "admin.port", or the
// default when the folder holds no data file yet or it cannot be read (a
// service holds it, say). Reads the data file without changing it.
int32_t ConfiguredPort(const std::string& folder);

struct ConfigEnv {
  std::string programPath;  // argv[0], for the usage text
  std::string dataPath;     // the folder when no --data is given
  int outFd = 1;            // what get and reset-login print
  int errFd = 2;            // the usage text and errors
  int inFd = 0;             // where set-login reads the password
};

// The longest password set-login takes: bcrypt reads no further, and a
// password it would cut is refused rather than stored shortened.
inline constexpr size_t kMaxPasswordBytes = 72;

// Runs the subcommand in args (the words after "config"). Returns the exit
// status: 0 done, 1 failed (the reason after the date and time on errFd,
// nothing changed), 2 the usage text.
int RunConfig(std::span<const std::string> args, const ConfigEnv& env);

}  // namespace tarnwick::service
