// Hash ids arrive from browsers in URLs and JSON bodies, so any bytes may
// reach the decoder. Every input must map to an id or to 0 without a crash,
// and every id must survive the trip through its text form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sources/log_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarnwick::sources::HashId;
  using tarnwick::sources::LogId;
  using tarnwick::sources::LogIdFromHash;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LogId decoded = LogIdFromHash(text);
  if (decoded != 0 && LogIdFromHash(HashId(decoded)) != decoded) std::abort();

  if (size >= sizeof(LogId)) {
    LogId id;
    std::memcpy(&id, data, sizeof id);
    const std::string encoded = HashId(id);
    if (id == 0 ? !encoded.empty() : encoded.size() < 5) std::abort();
    if (LogIdFromHash(encoded) != id) std::abort();
  }
  return 0;
}
