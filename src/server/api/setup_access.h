// The first credential, which only the administrator of the machine can
// give. Until the account has a password, a browser on this machine still
// needs the one-time setup token: the service makes it at start (and when
// the account is deleted) and writes it to the file "setup-token" in the
// data folder, which only the service's own user can read. The first
// browser that presents it gets the setup session; the token then no
// longer works, and the next one is made at the next start. Once a
// password is set the token, the setup session and the file are gone.
//
// Without it any account of the machine (a container on the host network,
// a proxy on the same host) could set the password first, or read every
// file the service can.
//
// Thread-safe: one mutex guards the token and the session, held for a
// comparison only; the file is written and removed outside it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/session.h"

namespace tarnwick::server {

class SetupAccess {
 public:
  // The file in the data folder that holds the token.
  static constexpr std::string_view kFileName = "setup-token";
  // The cookie of the setup session.
  static constexpr std::string_view kCookieName = "tarnwick_setup";

  // dataPath: the data folder; empty: no file is written (and so no token
  // can be read by anyone).
  explicit SetupAccess(std::string dataPath) : dataPath_(std::move(dataPath)) {}
  SetupAccess(const SetupAccess&) = delete;
  SetupAccess& operator=(const SetupAccess&) = delete;

  // Makes a new token and writes it to the file; an earlier token and setup
  // session end. Returns the token. Errors: the random source, or writing
  // the file (then no token works until the next Open).
  Result<std::string> Open();
  // A password was set: the token and the setup session end and the file
  // is removed. Errors: removing the file.
  Result<void> Close();

  // Presents a token. The new setup session's id when it is the live
  // token, which then no longer works; nullopt otherwise (wrong, used, or
  // none). The comparison takes the same time whatever the text holds.
  std::optional<std::string> Redeem(std::string_view token);
  // Whether sessionId names the live setup session (constant time).
  bool Admits(std::string_view sessionId) const;

  // The file that holds the token ("" without a data folder).
  std::string FilePath() const;

  // The cookie that carries a setup session id to the browser: for this
  // browser's session only, never to scripts, never sent by another site.
  static sessions::Cookie SessionCookie(std::string sessionId);

 private:
  const std::string dataPath_;
  mutable std::mutex mu_;
  std::string token_;      // guarded by mu_; empty: none, or used
  std::string sessionId_;  // guarded by mu_; empty: none
};

}  // namespace tarnwick::server
