// Stored session records, as a damaged or hostile session file may hold
// them: decoding must fail cleanly or give a record that encodes and
// decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sessions/session_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick::sessions;
  auto decoded = DecodeSessionData(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  auto stored = EncodeSessionData(*decoded);
  if (!stored) std::abort();
  auto again = DecodeSessionData(*stored);
  if (!again || !(*again == *decoded)) std::abort();
  return 0;
}
