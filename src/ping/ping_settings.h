// The deployment values of the usage ping: the endpoint URL and the 32-byte
// key it shares with the endpoint. Neither is built into the executable;
// both come from a file that only root may read and write:
//
//   # /etc/tarnwick/ping.conf — owner root, mode 0600
//   url = https://ping.example.net/v1/ping
//   key = <64 hexadecimal digits>
//
// Blank lines and lines starting with "#" are skipped; blanks around names
// and values are ignored. No message of this module ever quotes the URL or
// the key.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace tarnwick::ping {

inline constexpr char kPingSettingsPath[] = "/etc/tarnwick/ping.conf";

struct PingSettings {
  std::string url;  // http or https
  std::string key;  // 32 bytes
};

// The settings in the file at path; nullopt (the ping is off) when there is
// no file or it lacks the URL or the key. Errors, each naming the file:
// "Ping settings %s refused: the file must be owned by root and have mode
// 0600" (also for a symbolic link or anything not a plain file), a line
// that is not "name = value" or names something else, a key that is not 64
// hexadecimal digits, a URL that is not http or https, and read errors.
Result<std::optional<PingSettings>> ReadPingSettings(const std::string& path);

}  // namespace tarnwick::ping
