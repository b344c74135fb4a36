#include "users/password.h"

#include <crypt.h>
#include <errno.h>

#include <cstring>
#include <memory>

#include "base/format.h"

namespace tarnwick::users {

namespace {

constexpr std::string_view kBcryptPrefix = "$2a$";
// "$2a$10$" + 22 salt characters + 31 hash characters.
constexpr size_t kBcryptHashSize = 60;

// crypt_r's working area is about 32 KB: too big for a coroutine frame or a
// small thread stack, so it lives on the heap.
std::unique_ptr<crypt_data> NewCryptData() {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  return data;
}

// libxcrypt reports failure with NULL or with a text starting with "*".
bool Failed(const char* result) { return result == nullptr || result[0] == '*'; }

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Salt and hash of a bcrypt hash made once from a random phrase that was
// then thrown away.
constexpr std::string_view kDummySaltAndHash =
    "jvn.T9He8Qyp5SSdtMKTbOGDbjWK9Pa6trdAFHowH0eJIF/UKIuqC";

}  // namespace

Result<void> ValidatePassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return Fail(Format("password is longer than %d bytes", kMaxPasswordBytes),
                ErrorKind::kInvalidArgument);
  }
  if (password.find('\0') != std::string_view::npos) {
    return Fail("password contains a NUL byte", ErrorKind::kInvalidArgument);
  }
  return Ok();
}

Result<std::string> HashPassword(std::string_view password, int cost) {
  if (auto ok = ValidatePassword(password); !ok) return Fail(ok.error());
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  // No random bytes given: libxcrypt takes them from the system's secure
  // source.
  if (crypt_gensalt_rn(kBcryptPrefix.data(), static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof(setting)) == nullptr) {
    return Fail(Format("could not hash password: %v", ErrnoError("crypt_gensalt_rn", errno)));
  }
  const std::string phrase(password);  // NUL-terminated copy
  auto data = NewCryptData();
  errno = 0;
  const char* hash = crypt_r(phrase.c_str(), setting, data.get());
  if (Failed(hash)) {
    return Fail(Format("could not hash password: %v", ErrnoError("crypt_r", errno)));
  }
  std::string result(hash);
  if (result.size() != kBcryptHashSize || !result.starts_with(kBcryptPrefix)) {
    return Fail(Format("could not hash password: unexpected hash form %s", result.substr(0, 7)));
  }
  return result;
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  if (hash.size() != kBcryptHashSize || !hash.starts_with("$2")) return false;
  if (!ValidatePassword(password)) return false;
  const std::string phrase(password);
  const std::string setting(hash);
  auto data = NewCryptData();
  const char* computed = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  if (Failed(computed)) return false;
  return ConstantTimeEqual(computed, hash);
}

std::string DummyHash(std::string_view like) {
  // "$2a$" or "$2b$", two cost digits, "$".
  constexpr size_t kSettingPrefix = 7;
  std::string prefix = "$2a$" + std::to_string(kBcryptCost) + "$";
  if (like.size() == kBcryptHashSize && like.starts_with("$2") && like[3] == '$' &&
      like[6] == '$') {
    prefix = std::string(like.substr(0, kSettingPrefix));
  }
  return prefix + std::string(kDummySaltAndHash);
}

}  // namespace tarnwick::users
