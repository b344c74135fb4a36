// AES helpers for records at rest: a random 32-byte key, and AES-GCM sealing
// with a fresh random nonce per call. Bytes travel as std::string.
//
// Sealed form: 12-byte nonce, then the cipher text, then the 16-byte tag; no
// additional data. All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::sources {

inline constexpr size_t kAesKeySize = 32;    // AES-256
inline constexpr size_t kAesNonceSize = 12;  // the GCM standard nonce
inline constexpr size_t kAesTagSize = 16;    // full-length tag

// 32 bytes from the system's secure random source.
Result<std::string> NewAesKey();

// The nonce followed by plain sealed under key. The key's length (16, 24 or
// 32 bytes) selects AES-128, -192 or -256; any other length is an error.
Result<std::string> EncryptAes(std::string_view key, std::string_view plain);

// The plain bytes of data sealed by EncryptAes under key. Errors: a bad key
// length, "malformed ciphertext" for data shorter than a nonce, and
// "message authentication failed" for data that was not sealed under key or
// was changed since (kind kCorrupt).
Result<std::string> DecryptAes(std::string_view key, std::string_view data);

}  // namespace tarnwick::sources
