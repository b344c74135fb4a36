// SSH sources read in place: the first page of a big log over SFTP with a
// cold pool (handshake, login, open) and a warm one (one stat request, then
// the page's reads), and a forward search through the whole file as a
// ratio of OpenSSH's `sftp get` of the same file. Run by bench/sftp_bench.sh
// as root (it starts a real sshd on 127.0.0.1, testing/ssh_server.h).
//
//   sftp_bench <file readable by the test account> [cold runs] [warm runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/page_reader.h"
#include "logging/manager.h"
#include "sftp/sftp_conn_pool.h"
#include "sftp/sftp_virtual_file.h"
#include "testing/ssh_server.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One page request as the server runs it: the text check and 50 lines.
bool FirstPage(sftp::SftpConnPool& pool, const sources::LogDescriptor& descriptor,
               const std::string& path) {
  sftp::SftpVirtualFile file(path, descriptor, pool);
  engine::PageReader handler(file, {.lineCount = 50, .forceLineCount = true});
  Result<bool> text = handler.IsTextFile();
  Result<engine::LogLines> page = handler.GetLines();
  return text && *text && page && page->Lines.size() == 50;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file> [cold runs] [warm runs]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int coldRuns = argc > 2 ? std::atoi(argv[2]) : 5;
  const int warmRuns = argc > 3 ? std::atoi(argv[3]) : 50;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    std::perror(path.c_str());
    return 2;
  }

  std::string why;
  auto server = testing::TestSshServer::Start(&why);
  if (!server) {
    std::fprintf(stderr, "no sshd: %s\n", why.c_str());
    return 2;
  }
  testing::TempDir scratch;
  auto log =
      logging::Manager::NewFile(scratch.Join("bench.log"), {{"admin", "Admin", logging::kError}});
  if (!log) return 2;
  logging::Logger& logger = *(*log)->ForCategory("admin");
  sftp::SshOptions options;
  options.knownHostsFile = scratch.Join("known_hosts");
  options.systemKnownHostsFile = "";

  sources::LogDescriptor descriptor;
  descriptor.protocol = sources::LogProtocol::kSsh;
  descriptor.server = "127.0.0.1";
  descriptor.port = server->Port();
  descriptor.user = server->User();
  descriptor.password = server->Password();

  std::printf("file: %s, %.1f MB\n", path.c_str(), static_cast<double>(info.st_size) / 1e6);

  // Cold: a new pool each time, so every request connects.
  std::vector<double> cold;
  for (int i = 0; i < coldRuns; ++i) {
    sftp::SftpConnPool pool(logger, options);
    auto start = Clock::now();
    if (!FirstPage(pool, descriptor, path)) return 1;
    cold.push_back(Millis(Clock::now() - start));
  }
  // Warm: the pooled connection is taken each time.
  sftp::SftpConnPool pool(logger, options);
  if (!FirstPage(pool, descriptor, path)) return 1;
  std::vector<double> warm;
  for (int i = 0; i < warmRuns; ++i) {
    auto start = Clock::now();
    if (!FirstPage(pool, descriptor, path)) return 1;
    warm.push_back(Millis(Clock::now() - start));
  }
  std::printf("first page (text check + 50 lines), cold pool: median %.2f ms of %d\n", Median(cold),
              coldRuns);
  std::printf("first page (text check + 50 lines), warm pool: median %.3f ms of %d\n", Median(warm),
              warmRuns);

  // A forward search for a text the file does not hold reads it all.
  double search = 0;
  {
    sftp::SftpVirtualFile file(path, descriptor, pool);
    engine::PageReader handler(file, {.action = engine::Action::kSearchForward,
                                      .lineCount = 50,
                                      .search = "no such text 7f3a9c"});
    auto start = Clock::now();
    Result<engine::LogLines> page = handler.GetLines();
    search = Millis(Clock::now() - start);
    if (!page) {
      std::fprintf(stderr, "search: %s\n", page.error().Message().c_str());
      return 1;
    }
  }

  // OpenSSH's client, its password from an askpass helper only root reads.
  const std::string askpass = scratch.Join("askpass.sh");
  {
    std::ofstream out(askpass);
    out << "#!/bin/sh\necho '" << server->Password() << "'\n";
  }
  ::chmod(askpass.c_str(), 0700);
  double get = 1e300;
  for (int i = 0; i < 2; ++i) {
    auto start = Clock::now();
    testing::RunResult result = testing::RunToEnd(
        {"/usr/bin/setsid", "-w", "/usr/bin/sftp", "-q", "-o", "StrictHostKeyChecking=no", "-o",
         "UserKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no", "-o", "BatchMode=no",
         "-P", std::to_string(server->Port()), server->User() + "@127.0.0.1:" + path, "/dev/null"},
        "", {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none"});
    if (result.status != 0) {
      std::fprintf(stderr, "sftp get failed: %s\n", result.err.c_str());
      return 1;
    }
    get = std::min(get, Millis(Clock::now() - start));
  }
  std::printf("forward search, whole file: %.0f ms (%.0f MB/s)\n", search,
              static_cast<double>(info.st_size) / 1e3 / search);
  std::printf("sftp get, whole file (best of 2): %.0f ms (%.0f MB/s)\n", get,
              static_cast<double>(info.st_size) / 1e3 / get);
  std::printf("search / sftp get: %.2f\n", search / get);
  return 0;
}
