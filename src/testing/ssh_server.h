// A real OpenSSH sshd for tests of SSH sources, listening on 127.0.0.1 at a
// free unprivileged port, with its own host key and configuration in a
// scratch folder: password login only, sftp through sshd's internal-sftp,
// one allowed user. The machine's own sshd (its configuration, host keys
// and port 22) is never touched.
//
// Logging in by password needs an account of the machine: the fixture uses
// the account kUser (created when absent, with a home folder and no login
// shell). It runs as root only; elsewhere Start gives a reason to skip.
// While any fixture of any test process holds the account, it has one
// random password, kept in a root-only folder; when the last fixture ends,
// the account is locked again. sshd also needs its privilege-separation
// folder /run/sshd, which the fixture creates when missing (as the
// system's service would).
//
// Every file the fixture writes lands in Folder(), a fresh folder under the
// account's home (readable by it), removed when the fixture goes.
#pragma once

#include <memory>
#include <string>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace tarnwick::testing {

class TestSshServer {
 public:
  static constexpr const char* kUser = "tarnwick-sftp";

  // Starts sshd. On failure returns null and says why in *why (not root,
  // sshd missing, the account could not be prepared, sshd did not start).
  static std::unique_ptr<TestSshServer> Start(std::string* why);
  ~TestSshServer();
  TestSshServer(const TestSshServer&) = delete;
  TestSshServer& operator=(const TestSshServer&) = delete;

  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // The account's home folder, and the test's own folder inside it.
  const std::string& Home() const { return home_; }
  const std::string& Folder() const { return folder_; }
  // Folder() relative to the home folder, as "~/<name>".
  std::string HomeRelativeFolder() const;

  // Writes (or appends to) a file in Folder(); returns its full path.
  std::string WriteFile(const std::string& name, const std::string& contents);
  void AppendFile(const std::string& name, const std::string& contents);

  // Ends the listener and every connection it serves.
  void Stop();
  // Starts sshd again on the same port, with a new host key when asked
  // (what a reinstalled server looks like). Returns whether it listens.
  bool Restart(bool newHostKey);

 private:
  TestSshServer() = default;
  bool writeConfig(bool newHostKey, std::string* why);
  bool launch(std::string* why);

  std::string user_;
  std::string password_;
  std::string home_;
  std::string folder_;
  std::unique_ptr<TempDir> scratch_;  // configuration and host keys
  std::unique_ptr<Subprocess> sshd_;
  int port_ = 0;
  int keyGeneration_ = 0;
  int usersLock_ = -1;  // shared lock held while this fixture uses the account
};

}  // namespace tarnwick::testing
