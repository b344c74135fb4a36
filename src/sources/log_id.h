// The numeric identifier of a log source and its text form, the hash id,
// which is the only form in which an id leaves the service (URLs, JSON
// bodies, the browser's stored tab state and bookmarks).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::sources {

// 0 means no id: a descriptor not stored yet, or one never stored (the
// service's own user log). Stored descriptors have ids from 1 upward.
using LogId = uint32_t;

// The hash id of id; the empty text for 0. Thread-safe: the shared encoder is
// built once and only read afterwards.
std::string HashId(LogId id);

// The id a hash id stands for: the first number it decodes to, reduced to its
// low 32 bits. 0 for the empty text and for any text that is not exactly what
// the encoder would produce. Never fails. Thread-safe.
LogId LogIdFromHash(std::string_view text);

}  // namespace tarnwick::sources
