// The device identifier of the usage ping: 16 bytes that name one
// installation without saying anything about it.
//
//   bytes 0-3   creation time, whole seconds since the Unix epoch minus
//               1,600,000,000, big-endian
//   bytes 4-5   the milliseconds of the creation time, big-endian
//   bytes 6-15  from the system's secure random source
//
// Its text is the 16 bytes as one big-endian number in base 62 (digits
// "0-9A-Za-z"), at most 22 characters. The empty identifier has the empty
// text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::ping {

class DeviceId {
 public:
  static constexpr size_t kSize = 16;
  using Bytes = std::array<uint8_t, kSize>;

  DeviceId() = default;  // the empty identifier
  explicit DeviceId(const Bytes& bytes) : bytes_(bytes) {}

  bool Empty() const { return !bytes_.has_value(); }
  // REQUIRES: !Empty().
  const Bytes& Raw() const { return *bytes_; }
  // The base-62 text; "" for the empty identifier.
  std::string Text() const;
  // The creation time, to the millisecond; the epoch for the empty one.
  std::chrono::system_clock::time_point Time() const;

 private:
  std::optional<Bytes> bytes_;
};

// A new identifier created at `time`. Errors: the random source failed.
Result<DeviceId> NewDeviceId(std::chrono::system_clock::time_point time);

// The identifier text stands for: "" gives the empty identifier; any other
// text must be exactly the text of some identifier (so no leading zeros).
// Error: "invalid device id: %s".
Result<DeviceId> ParseDeviceId(std::string_view text);

}  // namespace tarnwick::ping
