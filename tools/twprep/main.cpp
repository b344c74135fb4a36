// twprep DATA_DIR --port N [--page-size N]
//
// Prepares the data folder of a `tarnwick run` for the dashboard's browser
// tests and benchmarks before the service starts: creates the folder (mode
// 0700) and writes the web server's port, and optionally the page size,
// into its data file. Log sources and the account are added through the
// running service (POST /tarnwick/rest/settings), the way the dashboard
// adds them.
//
// Exit status: 0 done, 1 the data file could not be prepared, 2 usage.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kv/db.h"
#include "logging/manager.h"
#include "settings/settings.h"

namespace {

using namespace tarnwick;

int usage() {
  std::fprintf(stderr, "usage: twprep DATA_DIR --port N [--page-size N]\n");
  return 2;
}

// A whole decimal number in 1..65535: a port, or a page size.
std::optional<int> parseSmall(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

int fail(std::string_view what, const Error& error) {
  std::fprintf(stderr, "twprep: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               error.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string folder = argv[1];
  std::optional<int> port;
  std::optional<int> pageSize;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    std::string_view option = argv[i];
    std::optional<int> value = parseSmall(argv[i + 1]);
    if (!value) return usage();
    if (option == "--port") {
      port = value;
    } else if (option == "--page-size") {
      pageSize = value;
    } else {
      return usage();
    }
  }
  if (!port) return usage();

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || chmod(folder.c_str(), 0700) != 0) {
    std::fprintf(stderr, "twprep: could not make %s\n", folder.c_str());
    return 1;
  }

  auto manager = logging::Manager::NewFile("/dev/null", {{"tarnwick", "Tarnwick", logging::kOff}});
  if (!manager) return fail("logger", manager.error());
  auto db = kv::DB::Open(folder + "/tarnwick.dat");
  if (!db) return fail("data file", db.error());
  {
    auto settings = settings::NewSettings(**db, *(*manager)->ForCategory("tarnwick"));
    if (!settings) return fail("settings", settings.error());
    (*settings)->SetInt(settings::kAdminPort, *port);
    if (pageSize) (*settings)->SetInt(settings::kPageSize, *pageSize);
  }
  if (auto closed = (*db)->Close(); !closed) return fail("data file", closed.error());
  return 0;
}
