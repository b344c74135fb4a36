// The usage ping: once per start of the service (never in developer mode),
// until one has been accepted, it registers this installation under a
// random device identifier with the product, its version, the platform and
// the system's version, the latter encrypted with the ping key.
//
//   PingOptions options{.dataPath = "/var/lib/tarnwick"};
//   if (auto pinged = Ping(ProductId::kTarnwick, "2.0.66", options, stop); !pinged)
//     log.Errorf("Ping failed: %v", pinged.error());
//
// The request: POST <url>?d=<identifier text>-<base58 of IV and cipher
// text>, empty body, "User-Agent" and "Content-Type" both "-". An answer
// from 200 to 299 stores the identifier in the data folder (file
// "device-id"), and no later start pings again.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ping/device_id.h"
#include "ping/ping_settings.h"

namespace tarnwick::ping {

// Products of the maker, by code; this one is always kTarnwick.
enum class ProductId : uint8_t { kPlovern = 1, kMirelode = 2, kTarnwick = 3, kFennorbite = 4 };

// Platforms by code; this build always reports kLinux.
enum class OSPlatform : uint8_t { kWindows = 1, kMac = 2, kLinux = 3 };

struct PingOptions {
  std::string settingsPath = kPingSettingsPath;
  std::string dataPath;  // the data folder, where "device-id" is kept
};

// The text that is encrypted: "%d-%d-%s-%d-%s" of the nanoseconds of the
// identifier's creation time (within its second), the product code, the
// product version, the platform code and the system's version.
std::string PingParameterText(const DeviceId& id, ProductId product, std::string_view version,
                              OSPlatform platform, std::string_view osVersion);

// AES-256 in CFB mode under key (32 bytes) with a fresh random 16-byte IV:
// the IV followed by the cipher text, as long as the plain text.
Result<std::string> EncryptPingParameter(std::string_view key, std::string_view plain);

// Sends one ping unless it is off (no settings file, or it lacks the URL
// or the key) or an identifier is stored already; both return Ok at once.
// The system's version is the kernel release. A stop request ends a
// request in flight within about a second. Errors: those of
// ReadPingSettings, "invalid product id: %d", "ping request failed. Status
// %d" (the stored identifier is left as it was), "ping stopped", the HTTP
// client's own text for a transport failure, and a failure to store the
// identifier (the next start pings again). No error quotes the URL or the
// key.
Result<void> Ping(ProductId product, std::string_view version, const PingOptions& options,
                  std::stop_token stop = {});

}  // namespace tarnwick::ping
