// Base58 with the Bitcoin alphabet
// "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz": the bytes
// read as one big-endian number, its digits most significant first, with
// one "1" in front for each leading zero byte. Used for web-session ids and
// the usage ping's payload.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::encoding {

std::string EncodeBase58(std::string_view bytes);

// Fails (kInvalidArgument) on a character outside the alphabet.
Result<std::string> DecodeBase58(std::string_view text);

}  // namespace tarnwick::encoding
