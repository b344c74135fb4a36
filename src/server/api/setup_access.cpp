#include "server/api/setup_access.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "encoding/base58.h"
#include "platform/private_file.h"

namespace tarnwick::server {

namespace {

// Random bytes of a token and of a setup session id: 192 bits, beyond any
// guessing, and some 33 characters of base58 to copy.
constexpr size_t kSecretBytes = 24;

Result<std::string> NewSecret() {
  unsigned char bytes[kSecretBytes];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return Fail("Could not read the secure random source");
  return encoding::EncodeBase58(
      std::string_view(reinterpret_cast<const char*>(bytes), sizeof(bytes)));
}

// Whether given equals secret, in a time that depends on their lengths
// only. An empty secret matches nothing.
bool SameSecret(std::string_view given, std::string_view secret) {
  if (secret.empty() || given.size() != secret.size()) return false;
  return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace

std::string SetupAccess::FilePath() const {
  if (dataPath_.empty()) return "";
  return dataPath_ + "/" + std::string(kFileName);
}

Result<std::string> SetupAccess::Open() {
  auto token = NewSecret();
  if (!token) return Fail(token.error());
  {
    // The old token and session end before the new file exists.
    std::lock_guard lock(mu_);
    token_.clear();
    sessionId_.clear();
  }
  if (dataPath_.empty()) return Fail("no data folder for the setup token");
  if (auto written = platform::WritePrivateFile(FilePath(), *token); !written)
    return Fail(written.error());
  std::lock_guard lock(mu_);
  token_ = *token;
  return token;
}

Result<void> SetupAccess::Close() {
  {
    std::lock_guard lock(mu_);
    token_.clear();
    sessionId_.clear();
  }
  if (dataPath_.empty()) return Ok();
  return platform::RemoveFileIfPresent(FilePath());
}

std::optional<std::string> SetupAccess::Redeem(std::string_view token) {
  auto session = NewSecret();
  if (!session) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!SameSecret(token, token_)) return std::nullopt;
  token_.clear();
  sessionId_ = *session;
  return *session;
}

bool SetupAccess::Admits(std::string_view sessionId) const {
  std::lock_guard lock(mu_);
  return SameSecret(sessionId, sessionId_);
}

sessions::Cookie SetupAccess::SessionCookie(std::string sessionId) {
  sessions::Cookie cookie;
  cookie.name = std::string(kCookieName);
  cookie.value = std::move(sessionId);
  cookie.options.path = "/";
  cookie.options.httpOnly = true;
  cookie.options.sameSite = sessions::SameSite::kStrict;
  return cookie;
}

}  // namespace tarnwick::server
