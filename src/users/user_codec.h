// The stored forms of the user, the preferences and a recent file, as value
// streams (docs/value-encoding.md) in the layouts below. Encoders fail only
// for a time that has no binary form; decoders reject anything that is not
// a complete record of the right shape, without allocating more than the
// input's size.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "users/user.h"

namespace tarnwick::users {

// Outer stream: def U (self-encoded, no name), def "Time", value U. Inner:
// Id (uint), Name (text), PassHash (bytes), Updated (Time). Decoding needs
// all four.
Result<std::string> EncodeUser(const User& user);
Result<User> DecodeUser(std::string_view stored);

// Outer stream: def P (no name), def list of "RecentFile", def
// "RecentFile", def "Time", value P. Inner: View (uint), RecentFiles (list),
// ColorLines (bool). Decoding needs View; a missing or unreadable list gives
// an empty list and ColorLines true, a missing or unreadable flag gives
// ColorLines true.
Result<std::string> EncodePreferences(const UserPreferences& preferences);
Result<UserPreferences> DecodePreferences(std::string_view stored);

// The payload of one list element: Id (uint), Protocol (uint), Path (text),
// LastOpen (Time). Decoding needs all four.
Result<std::string> EncodeRecentFile(const RecentFile& file);
Result<RecentFile> DecodeRecentFile(std::string_view payload);

}  // namespace tarnwick::users
