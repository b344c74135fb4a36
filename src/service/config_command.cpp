#include "service/config_command.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "kv/db.h"
#include "logging/manager.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "platform/terminal.h"
#include "service/abort.h"
#include "sessions/store.h"
#include "settings/settings.h"
#include "users/user_manager.h"

namespace tarnwick::service {
namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A page of a thousand lines is already more than a screen shows; beyond ten
// thousand a single request would hold megabytes for nothing.
constexpr int32_t kMaxPageSize = 10000;

constexpr std::array<ConfigSetting, 2> kSettings{{
    {settings::kAdminPort, 1, 65535, settings::kDefaultAdminPort},
    {settings::kPageSize, 1, kMaxPageSize, settings::kDefaultPageSize},
}};

int Usage(const ConfigEnv& env, std::string_view reason) {
  const std::string& p = env.programPath;
  platform::WriteAll(env.errFd, Format("%s\n\n"
                                       "Usage: %s config [--data DIR] get KEY\n"
                                       "       %s config [--data DIR] set KEY VALUE\n"
                                       "       %s config [--data DIR] reset-login\n"
                                       "       %s config [--data DIR] set-login USER\n"
                                       "       Keys: admin.port (1-65535), page.size (1-10000)\n",
                                       reason, p, p, p, p));
  return kExitUsage;
}

int Failed(const ConfigEnv& env, const Error& error) {
  platform::WriteAll(env.errFd, FatalLine(error.Message()));
  return kExitFailed;
}

// The data file of one command, with the stores over it. Settings and the
// user manager log nothing anybody would read here: their errors come back
// through the checks of each subcommand.
struct DataFile {
  std::unique_ptr<logging::Manager> silent;
  std::unique_ptr<kv::DB> db;
  std::unique_ptr<settings::Settings> settings;

  DataFile() = default;
  DataFile(DataFile&&) = default;
  DataFile& operator=(DataFile&&) = default;
  ~DataFile() {
    settings.reset();
    if (db) (void)db->Close();
  }
};

// Fails when another process holds the file's lock. The probe is a lock of
// our own on a descriptor of our own, released at once: the data file's
// lock is taken per open file, so holding it here would make our own open
// wait for ourselves.
Result<void> RefuseWhileHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Ok();  // nothing there yet; opening will tell what is wrong
  int locked = flock(fd, LOCK_EX | LOCK_NB);
  int error = errno;
  close(fd);
  if (locked != 0 && error == EWOULDBLOCK) {
    return Fail(
        Format("The data file %s is in use by a running Tarnwick: stop it first "
               "(tarnwick stop, or Ctrl+C for tarnwick run)",
               path));
  }
  return Ok();
}

// Opens the data file of folder. Without create, a missing file gives an
// empty DataFile (nothing is stored yet, and nothing is made).
// With create, a missing folder is made as the service would make it (mode
// 0700, parents too), so a setting can be stored before the first start.
Result<DataFile> OpenDataFile(const std::string& folder, bool create) {
  std::error_code ec;
  if (create && !fs::exists(folder, ec)) {
    if (auto made = platform::CreateDataFolder(folder); !made) {
      return Fail(Format("Could not create Tarnwick data directory %s: %v", folder, made.error()));
    }
  }
  if (!fs::is_directory(folder, ec)) {
    return Fail(Format("Could not find Tarnwick data directory: %s", folder));
  }
  const std::string path = (fs::path(folder) / "tarnwick.dat").string();
  DataFile file;
  bool exists = fs::exists(path, ec);
  // A folder we may not look into (not root) must not pass for an empty one.
  if (ec) return Fail(Format("Could not open the data file %s: %v", path, ec.message()));
  if (!create && !exists) return file;
  if (auto free = RefuseWhileHeld(path); !free) return Fail(free.error());

  auto silent = logging::Manager::NewFile("/dev/null", {{"tarnwick", "Tarnwick", logging::kOff}});
  if (!silent) return Fail(silent.error());
  file.silent = std::move(*silent);
  auto db = kv::DB::Open(path);
  if (!db) return Fail(Format("Could not open the data file %s: %v", path, db.error()));
  file.db = std::move(*db);
  // The service runs under an account of its own, which owns the folder:
  // a data file made here by root must stay writable for it.
  if (!exists) {
    if (auto given = platform::GiveToFolderOwner(folder, path); !given) {
      return Fail(Format("Could not open the data file %s: %v", path, given.error()));
    }
  }
  auto store = settings::NewSettings(*file.db, *file.silent->ForCategory("tarnwick"));
  if (!store) return Fail(Format("Could not read the settings: %v", store.error()));
  file.settings = std::move(*store);
  return file;
}

int Get(const ConfigEnv& env, const std::string& folder, std::string_view key) {
  auto setting = FindConfigSetting(key);
  if (!setting) return Failed(env, setting.error());
  auto file = OpenDataFile(folder, false);
  if (!file) return Failed(env, file.error());
  int32_t value = file->settings ? file->settings->Int(setting->key, setting->defaultValue)
                                 : setting->defaultValue;
  platform::WriteAll(env.outFd, Format("%d\n", value));
  return kExitOk;
}

int Set(const ConfigEnv& env, const std::string& folder, std::string_view key,
        std::string_view text) {
  auto setting = FindConfigSetting(key);
  if (!setting) return Failed(env, setting.error());
  auto value = ParseSettingValue(*setting, text);
  if (!value) return Failed(env, value.error());
  auto file = OpenDataFile(folder, true);
  if (!file) return Failed(env, file.error());
  file->settings->SetInt(setting->key, *value);
  // The store logs a failed write instead of returning it; reading the
  // value back tells whether it reached the file.
  constexpr int32_t kNotStored = -1;
  if (file->settings->Int(setting->key, kNotStored) != *value) {
    return Failed(env, Error(Format("Could not store %s", setting->key)));
  }
  return kExitOk;
}

// Every browser session ends with the account: a cookie issued to the old
// login must not outlive it.
Result<void> EndAllSessions(const std::string& folder) {
  const std::string path = (fs::path(folder) / "sessions.dat").string();
  std::error_code ec;
  if (!fs::exists(path, ec)) return Ok();
  auto db = sessions::OpenSessionFile(path);
  if (!db) return Fail(db.error());
  Result<void> expired = [&]() -> Result<void> {
    auto store = sessions::NewWithoutCookieEncryption(**db, sessions::Config{});
    if (!store) return Fail(store.error());
    return (*store)->ExpireSessions([](const sessions::SessionInfo&) { return true; });
  }();
  auto closed = (*db)->Close();
  if (!expired) return expired;
  return closed;
}

int ResetLogin(const ConfigEnv& env, const std::string& folder) {
  auto file = OpenDataFile(folder, false);
  if (!file) return Failed(env, file.error());
  int32_t port = settings::kDefaultAdminPort;
  bool removed = false;
  if (file->db) {
    port = file->settings->Int(settings::kAdminPort, settings::kDefaultAdminPort);
    auto users = users::NewUserManager(*file->db, nullptr);
    if (!users) return Failed(env, Error(Format("Could not read the login: %v", users.error())));
    removed = (*users)->IsUserSet();
    if (removed) {
      if (auto reset = (*users)->ResetUser(); !reset) {
        return Failed(env, Error(Format("Could not remove the login: %v", reset.error())));
      }
    }
    // The data file stays open, and so locked, until the sessions are gone:
    // no service can start in between and hand out one more.
    if (auto ended = EndAllSessions(folder); !ended) {
      return Failed(env, Error(Format("Could not end the browser sessions: %v", ended.error())));
    }
  }
  platform::WriteAll(
      env.outFd,
      Format("%s Open http://localhost:%d/tarnwick in a browser on this machine to "
             "set a new user name and password, with the setup token the service writes to "
             "%s at its next start (or use config set-login).\n",
             removed ? "The login was removed." : "No login was set.", port,
             (fs::path(folder) / "setup-token").string()));
  return kExitOk;
}

// The new password: typed twice without echo at a terminal, or one line of
// standard input otherwise (a script's pipe); the line end is not part of
// it.
Result<std::string> ReadNewPassword(const ConfigEnv& env) {
  // One byte more than a password may have, so that a longer one is told
  // apart and refused rather than cut.
  constexpr size_t kReadLimit = kMaxPasswordBytes + 1;
  auto first = platform::ReadSecretLine(env.inFd, env.errFd, "Password: ", kReadLimit);
  if (!first) return Fail(Format("Could not read the password: %v", first.error()));
  if (platform::IsTerminal(env.inFd)) {
    auto again = platform::ReadSecretLine(env.inFd, env.errFd, "Password again: ", kReadLimit);
    if (!again) return Fail(Format("Could not read the password: %v", again.error()));
    if (*again != *first) return Fail("The two passwords differ: nothing was changed");
  }
  if (first->empty()) return Fail("The password must not be empty");
  if (first->size() > kMaxPasswordBytes) {
    return Fail(
        Format("The password is longer than %d bytes", static_cast<int64_t>(kMaxPasswordBytes)));
  }
  return first;
}

int SetLogin(const ConfigEnv& env, const std::string& folder, std::string_view typedName) {
  const std::string name(TrimBlanks(typedName));
  if (name.empty()) return Failed(env, Error("The user name must not be empty"));
  auto file = OpenDataFile(folder, true);
  if (!file) return Failed(env, file.error());
  auto password = ReadNewPassword(env);
  if (!password) return Failed(env, password.error());
  auto users = users::NewUserManager(*file->db, nullptr);
  if (!users) return Failed(env, Error(Format("Could not read the login: %v", users.error())));
  auto stored = (*users)->GetUser();
  if (!stored) return Failed(env, Error(Format("Could not read the login: %v", stored.error())));
  users::User user = stored->value_or(users::User{});
  user.name = name;
  if (auto set = user.SetPassword(*password); !set) {
    return Failed(env, Error(Format("Could not set the password: %v", set.error())));
  }
  if (auto saved = (*users)->SaveUser(user); !saved) {
    return Failed(env, Error(Format("Could not store the login: %v", saved.error())));
  }
  // A cookie issued before must not outlive the change, and the setup
  // token has done its work.
  if (auto ended = EndAllSessions(folder); !ended) {
    return Failed(env, Error(Format("Could not end the browser sessions: %v", ended.error())));
  }
  if (auto removed = platform::RemoveFileIfPresent((fs::path(folder) / "setup-token").string());
      !removed) {
    return Failed(env, removed.error());
  }
  const int32_t port = file->settings->Int(settings::kAdminPort, settings::kDefaultAdminPort);
  platform::WriteAll(
      env.outFd,
      Format("The login of %s was set. Log in at http://localhost:%d/tarnwick.\n", name, port));
  return kExitOk;
}

}  // namespace

int32_t ConfiguredPort(const std::string& folder) {
  auto file = OpenDataFile(folder, false);
  if (!file || !file->settings) return settings::kDefaultAdminPort;
  return file->settings->Int(settings::kAdminPort, settings::kDefaultAdminPort);
}

std::span<const ConfigSetting> ConfigSettings() { return kSettings; }

Result<ConfigSetting> FindConfigSetting(std::string_view key) {
  for (const ConfigSetting& setting : kSettings) {
    if (setting.key == key) return setting;
  }
  return Fail(Format("Unknown setting %s: the settings are admin.port and page.size", key),
              ErrorKind::kInvalidArgument);
}

Result<int32_t> ParseSettingValue(const ConfigSetting& setting, std::string_view text) {
  auto invalid = [&] {
    return Fail(Format("%s must be a whole number from %d to %d, not %s", setting.key,
                       setting.minimum, setting.maximum, text),
                ErrorKind::kInvalidArgument);
  };
  // Digits only: no sign, no blanks, nothing after the number. Ten digits
  // are more than any range here needs and keep the conversion exact.
  constexpr size_t kMaxDigits = 10;
  if (text.empty() || text.size() > kMaxDigits) return invalid();
  for (char c : text) {
    if (c < '0' || c > '9') return invalid();
  }
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < setting.minimum || value > setting.maximum) return invalid();
  return static_cast<int32_t>(value);
}

int RunConfig(std::span<const std::string> args, const ConfigEnv& env) {
  std::string folder = env.dataPath;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data") {
      if (i + 1 >= args.size()) return Usage(env, "Missing folder after --data");
      folder = args[++i];
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.empty()) return Usage(env, "No config command specified");
  const std::string& command = words[0];
  if (command == "get" && words.size() == 2) return Get(env, folder, words[1]);
  if (command == "set" && words.size() == 3) return Set(env, folder, words[1], words[2]);
  if (command == "reset-login" && words.size() == 1) return ResetLogin(env, folder);
  if (command == "set-login" && words.size() == 2) return SetLogin(env, folder, words[1]);
  if (command == "get" || command == "set" || command == "reset-login" || command == "set-login") {
    return Usage(env, Format("Wrong number of arguments for config %s", command));
  }
  return Usage(env, Format("Invalid config command: %s", command));
}

}  // namespace tarnwick::service
