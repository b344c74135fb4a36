// The stored form of a session: the record under the session id in the
// sessions bucket. Layout in docs/sessions.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/session.h"

namespace tarnwick::sessions {

struct SessionData {
  Values values;
  int64_t createdAt = 0;     // whole seconds since 1970-01-01 UTC
  int64_t lastAccessAt = 0;  // whole seconds since 1970-01-01 UTC

  bool operator==(const SessionData&) const = default;
};

// Never fails for a record built in memory; Result for symmetry with the
// other record codecs.
Result<std::string> EncodeSessionData(const SessionData& data);
// Rejects (kCorrupt or kEndOfFile) anything but a complete record: unknown
// value kinds, repeated keys and bytes after the map included. Allocates no
// more than the input's size.
Result<SessionData> DecodeSessionData(std::string_view stored);

}  // namespace tarnwick::sessions
