// bcrypt password hashes in the "$2a$" form, through libxcrypt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::users {

// Work factor of new hashes: about 70 ms per hash on a current machine,
// slow enough to make guessing costly, fast enough for a login.
inline constexpr int kBcryptCost = 10;
// bcrypt uses at most this many bytes of a password and ignores the rest.
inline constexpr size_t kMaxPasswordBytes = 72;

// Checks that bcrypt would use every byte of password: at most
// kMaxPasswordBytes and no NUL byte. Errors: "password is longer than 72
// bytes", "password contains a NUL byte" (kInvalidArgument).
Result<void> ValidatePassword(std::string_view password);

// The 60-character "$2a$<cost>$<salt><hash>" text for password with a fresh
// random salt. Errors: those of ValidatePassword, and "could not hash
// password: ..." when libxcrypt fails (an unusable cost, no random source).
Result<std::string> HashPassword(std::string_view password, int cost = kBcryptCost);

// Whether password hashes to hash; the comparison takes the same time
// wherever the texts differ. False for an empty or malformed hash and for a
// password ValidatePassword refuses.
bool CheckPassword(std::string_view hash, std::string_view password);

// A well-formed hash of no password anybody knows, with the algorithm and
// cost of like when like is a hash of ours ("$2a$10$" otherwise). Checking
// a password against it costs what checking against like does: a login
// with a wrong user name takes as long as one with a wrong password.
std::string DummyHash(std::string_view like = {});

}  // namespace tarnwick::users
