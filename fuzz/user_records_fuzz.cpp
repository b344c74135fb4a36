// Stored user, preferences and recent-file records, as a damaged data file
// may hold them: decoding must fail cleanly or give a record that encodes
// and decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "users/user_codec.h"

namespace {

template <class T, class Encode, class Decode>
void RoundTrip(const T& value, Encode encode, Decode decode) {
  auto stored = encode(value);
  if (!stored) return;  // a time without binary form
  auto again = decode(*stored);
  if (!again || !(*again == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick::users;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto user = DecodeUser(bytes)) RoundTrip(*user, EncodeUser, DecodeUser);
  if (auto preferences = DecodePreferences(bytes))
    RoundTrip(*preferences, EncodePreferences, DecodePreferences);
  if (auto file = DecodeRecentFile(bytes)) RoundTrip(*file, EncodeRecentFile, DecodeRecentFile);
  return 0;
}
