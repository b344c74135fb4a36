#include "ping/device_id.h"

#include <openssl/rand.h>

#include "base/format.h"
#include "encoding/base62.h"

namespace tarnwick::ping {
namespace {

// Creation times count from here, so that four bytes of seconds last until
// the year 2156.
constexpr int64_t kEpochOffsetSeconds = 1'600'000'000;
constexpr size_t kRandomOffset = 6;

}  // namespace

std::string DeviceId::Text() const {
  if (Empty()) return "";
  return encoding::EncodeBase62(
      std::string_view(reinterpret_cast<const char*>(bytes_->data()), kSize));
}

std::chrono::system_clock::time_point DeviceId::Time() const {
  if (Empty()) return {};
  const Bytes& b = *bytes_;
  int64_t seconds =
      (int64_t{b[0]} << 24) | (int64_t{b[1]} << 16) | (int64_t{b[2]} << 8) | int64_t{b[3]};
  int64_t millis = (int64_t{b[4]} << 8) | int64_t{b[5]};
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds + kEpochOffsetSeconds) +
                                               std::chrono::milliseconds(millis));
}

Result<DeviceId> NewDeviceId(std::chrono::system_clock::time_point time) {
  auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  auto seconds = static_cast<uint32_t>(sinceEpoch / 1000 - kEpochOffsetSeconds);
  auto millis = static_cast<uint16_t>(sinceEpoch % 1000);
  DeviceId::Bytes bytes{};
  bytes[0] = static_cast<uint8_t>(seconds >> 24);
  bytes[1] = static_cast<uint8_t>(seconds >> 16);
  bytes[2] = static_cast<uint8_t>(seconds >> 8);
  bytes[3] = static_cast<uint8_t>(seconds);
  bytes[4] = static_cast<uint8_t>(millis >> 8);
  bytes[5] = static_cast<uint8_t>(millis);
  if (RAND_bytes(bytes.data() + kRandomOffset, static_cast<int>(DeviceId::kSize - kRandomOffset)) !=
      1) {
    return Fail("Could not read the secure random source");
  }
  return DeviceId(bytes);
}

Result<DeviceId> ParseDeviceId(std::string_view text) {
  if (text.empty()) return DeviceId();
  auto invalid = [&] {
    return Fail(Format("invalid device id: %s", text), ErrorKind::kInvalidArgument);
  };
  auto decoded = encoding::DecodeBase62(text, DeviceId::kSize);
  if (!decoded) return invalid();
  DeviceId::Bytes bytes{};
  for (size_t i = 0; i < DeviceId::kSize; ++i) bytes[i] = static_cast<uint8_t>((*decoded)[i]);
  DeviceId id(bytes);
  if (id.Text() != text) return invalid();
  return id;
}

}  // namespace tarnwick::ping
