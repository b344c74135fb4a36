/*
 * Turns users, preferences and recent files into stored bytes and back. A user or preferences
 * record is built in two layers: an inner stream holds the values in a fixed order, and Wrap puts
 * its bytes into an outer stream under a type definition; decoding unwraps first, then reads the
 * same order. Recent files have no outer stream of their own, because they are embedded as
 * elements of the preferences' list. Values are found by position, so changing the order on one
 * side breaks existing data.
 */
#include "users/user_codec.h"

#include <vector>

#include "encoding/value_reader.h"
#include "encoding/value_writer.h"

namespace tarnwick::users {

namespace {

using encoding::AsBytes;
using encoding::ValueReader;
using encoding::ValueType;
using encoding::ValueWriter;

// The record types. The outer streams define the types their records
// contain although only bytes follow; readers of older files expect them.
const ValueType& UserType() {
  // Built on first use and deliberately not freed, so the reference stays valid even during static
  // destruction at exit.
  static const ValueType* const type =
      new ValueType(ValueType::SelfEncoded("", {ValueType::Time()}));
  return *type;
}

const ValueType& RecentFileType() {
  static const ValueType* const type =
      new ValueType(ValueType::SelfEncoded("RecentFile", {ValueType::Time()}));
  return *type;
}

const ValueType& PreferencesType() {
  static const ValueType* const type =
      new ValueType(ValueType::SelfEncoded("", {ValueType::ListOf(RecentFileType())}));
  return *type;
}

std::string Wrap(const ValueType& type, std::string_view inner) {
  ValueWriter outer;
  outer.WriteSelfEncoded(type, inner);
  return outer.Take();
}

// Reads the outer stream's one self-encoded value.
Result<std::string_view> Unwrap(ValueReader& outer) { return outer.ReadSelfEncoded(); }

}  // namespace

Result<std::string> EncodeUser(const User& user) {
  ValueWriter inner;
  // AsBytes stores the hash as bytes, not text; DecodeUser must wrap the field the same way, or
  // the value types no longer match.
  if (auto ok = inner.Write(user.id, user.name, AsBytes(user.passHash), user.updated); !ok) {
    return Fail(ok.error());
  }
  return Wrap(UserType(), inner.Bytes());
}

Result<User> DecodeUser(std::string_view stored) {
  ValueReader outer(stored);
  auto payload = Unwrap(outer);
  if (!payload) return Fail(payload.error());
  ValueReader inner(*payload);
  User user;
  if (auto ok = inner.Read(user.id, user.name, AsBytes(user.passHash), user.updated); !ok) {
    return Fail(ok.error());
  }
  return user;
}

Result<std::string> EncodeRecentFile(const RecentFile& file) {
  ValueWriter writer;
  if (auto ok = writer.Write(file.id, file.protocol, file.path, file.lastOpen); !ok) {
    return Fail(ok.error());
  }
  return writer.Take();
}

Result<RecentFile> DecodeRecentFile(std::string_view payload) {
  ValueReader reader(payload);
  RecentFile file;
  if (auto ok = reader.Read(file.id, file.protocol, file.path, file.lastOpen); !ok) {
    return Fail(ok.error());
  }
  return file;
}

Result<std::string> EncodePreferences(const UserPreferences& preferences) {
  // The elements are encoded before anything is written, so a file that fails to encode ends the
  // call without a half-built record.
  std::vector<std::string> files;
  files.reserve(preferences.recentFiles.size());
  for (const RecentFile& file : preferences.recentFiles) {
    auto payload = EncodeRecentFile(file);
    if (!payload) return Fail(payload.error());
    files.push_back(std::move(*payload));
  }
  ValueWriter inner;
  inner.WriteUint(static_cast<uint8_t>(preferences.view));
  inner.WriteList(RecentFileType(), files);
  inner.WriteBool(preferences.colorLines);
  return Wrap(PreferencesType(), inner.Bytes());
}

Result<UserPreferences> DecodePreferences(std::string_view stored) {
  ValueReader outer(stored);
  auto payload = Unwrap(outer);
  if (!payload) return Fail(payload.error());
  ValueReader inner(*payload);
  UserPreferences preferences;
  // The view is the one value that must be present; from here on, failures fall back to defaults
  // instead of errors.
  if (auto ok = inner.Read(preferences.view); !ok) return Fail(ok.error());

  // Records written before the list or the flag existed end early; they
  // read as the defaults.
  auto list = inner.ReadSelfEncodedList();
  // Returning here also skips the flag: its position is not known once the list cannot be read, so
  // colorLines stays true.
  if (!list) return preferences;
  std::vector<RecentFile> files;
  files.reserve(list->size());
  for (std::string_view element : *list) {
    auto file = DecodeRecentFile(element);
    // One bad element drops the whole list, including those already decoded, because they are
    // still in the local vector.
    if (!file) return preferences;
    files.push_back(std::move(*file));
  }
  preferences.recentFiles = std::move(files);
  auto colorLines = inner.ReadBool();
  if (colorLines) preferences.colorLines = *colorLines;
  return preferences;
}

}  // namespace tarnwick::users
