// Base62 with the digits "0-9A-Za-z" in that order: a byte string read as
// one big-endian number, written most significant digit first without
// leading zeros ("0" for a number that is zero). Used for the usage ping's
// device identifier.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::encoding {

std::string EncodeBase62(std::string_view bytes);

// The number text stands for as exactly `size` big-endian bytes. Errors
// (kInvalidArgument): an empty text, a character outside the digits, a
// number that does not fit in `size` bytes.
Result<std::string> DecodeBase62(std::string_view text, size_t size);

}  // namespace tarnwick::encoding
