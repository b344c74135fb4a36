// Follow latency: many WebSocket followers of a few files, and the time from
// appending a line to each follower's message with it.
//
//   follow_bench_client PORT APPENDS FOLLOWERS_PER_FILE ID=PATH...
//   follow_bench_client PORT idle SECONDS FOLLOWERS_PER_FILE SERVICE_PID ID=PATH...
//
// The latency run opens FOLLOWERS_PER_FILE tail sockets on every file, waits
// for each first page, then appends APPENDS lines, round robin over the
// files: one line, wait until every follower of that file has it (or 5 s
// pass), a pause of 1 to 100 ms so that appends fall anywhere in a poll
// period, the next line. It prints p50, p99 and the largest latency over
// every (line, follower) pair, and how many lines some follower never got.
// Lines read "bench RUN N", RUN being the client's process id: the files
// outlive a run, and a line numbered N by an earlier run must not count.
//
// The idle run opens the followers, waits for the first pages and then
// watches the service for SECONDS: threads, RSS and processor time.
//
// Connections are spread over the loopback addresses from 127.0.0.1 on,
// 100 per address, since the server caps connections per peer.
// With FOLLOW_BENCH_USER and FOLLOW_BENCH_PASSWORD set, the client logs in
// once per 30 followers, since the server caps the sockets of a session.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kConnectionsPerAddress = 100;
constexpr int kLineCount = 10;
constexpr int kFollowersPerSession = 30;

// Logs in and returns the session cookie ("name=value"), or "" on failure.
std::string LogIn(int port, const std::string& user, const std::string& password) {
  namespace http = beast::http;
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return "";
  http::request<http::string_body> request(http::verb::post, "/tarnwick/login", 11);
  std::string host = "127.0.0.1:" + std::to_string(port);
  request.set(http::field::host, host);
  request.set(http::field::origin, "http://" + host);
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.body() = "usr=" + user + "&pwd=" + password;
  request.prepare_payload();
  http::write(stream, request, ec);
  if (ec) return "";
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  if (ec) return "";
  for (const auto& field : response.base()) {
    if (field.name() != http::field::set_cookie) continue;
    std::string cookie(field.value());
    return cookie.substr(0, cookie.find(';'));
  }
  return "";
}

struct Target {
  std::string id;
  std::string path;
  int fd = -1;
};

std::string Escape(const std::string& text) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct Bench;

struct Follower : std::enable_shared_from_this<Follower> {
  Follower(asio::io_context& io, Bench& bench, int file) : ws(io), bench(bench), file(file) {}
  void Start(int port, const std::string& source, const Target& target, const std::string& cookie);
  void Read();

  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  Bench& bench;
  int file;
  bool firstPage = false;
  long lastSeen = -1;  // the highest line number received
};

struct Bench {
  asio::io_context io;
  std::vector<Target> targets;
  std::vector<std::shared_ptr<Follower>> followers;
  int ready = 0;
  int failed = 0;
  // The line being waited for: its number, when it was written, how many
  // of its file's followers still lack it.
  long waitingFor = -1;
  Clock::time_point written;
  int missing = 0;
  std::vector<double> latencies;  // milliseconds
  std::string linePrefix = "\"v\":\"bench " + std::to_string(::getpid()) + " ";

  void Seen(Follower& follower, long line) {
    if (line <= follower.lastSeen) return;
    follower.lastSeen = line;
    if (line == waitingFor) {
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
      --missing;
    }
  }
};

void Follower::Start(int port, const std::string& source, const Target& target, const std::string& cookie) {
  auto self = shared_from_this();
  beast::get_lowest_layer(ws).socket().open(asio::ip::tcp::v4());
  beast::get_lowest_layer(ws).socket().bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0));
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  std::string path = "/tarnwick/rest/tail?id=" + Escape(target.id) + "&file=" + Escape(target.path) +
                     "&lineCount=" + std::to_string(kLineCount);
  std::string host = "127.0.0.1:" + std::to_string(port);
  beast::get_lowest_layer(ws).async_connect(endpoint, [self, path, host, cookie](beast::error_code ec) {
    if (ec) {
      ++self->bench.failed;
      return;
    }
    self->ws.set_option(websocket::stream_base::decorator([cookie](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol, "tarnwick");
      if (!cookie.empty()) request.set(beast::http::field::cookie, cookie);
    }));
    self->ws.async_handshake(host, path, [self](beast::error_code ec) {
      if (ec) {
        ++self->bench.failed;
        return;
      }
      self->Read();
    });
  });
}

void Follower::Read() {
  auto self = shared_from_this();
  ws.async_read(buffer, [self](beast::error_code ec, size_t) {
    if (ec) return;
    std::string_view text(static_cast<const char*>(self->buffer.data().data()), self->buffer.size());
    if (!self->firstPage) {
      self->firstPage = true;
      ++self->bench.ready;
    }
    // Lines look like {"v":"bench RUN 12",...}.
    const std::string& prefix = self->bench.linePrefix;
    for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
      self->bench.Seen(*self, std::strtol(text.data() + at + prefix.size(), nullptr, 10));
    }
    self->buffer.consume(self->buffer.size());
    self->Read();
  });
}

// Runs the io_context until done() or the deadline; false on time-out.
template <class F>
bool RunUntil(asio::io_context& io, F done, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= until) return false;
    io.run_one_for(std::chrono::milliseconds(10));
    if (io.stopped()) io.restart();
  }
  return true;
}

struct ProcessTimes {
  long threads = 0;
  long rssKb = 0;
  double cpuSeconds = 0;
};

ProcessTimes Sample(int pid) {
  ProcessTimes out;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> out.threads;
    if (key == "VmRSS:") status >> out.rssKb;
  }
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> values;
  std::string value;
  while (fields >> value) values.push_back(value);
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after ")".
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (values.size() > 12) out.cpuSeconds = (std::stod(values[11]) + std::stod(values[12])) / tick;
  return out;
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: follow_bench_client PORT APPENDS FOLLOWERS ID=PATH...\n"
                 "       follow_bench_client PORT idle SECONDS FOLLOWERS PID ID=PATH...\n";
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const bool idle = std::string(argv[2]) == "idle";
  int argi = 2;
  const int appendsOrSeconds = std::atoi(argv[idle ? ++argi : argi]);
  const int perFile = std::atoi(argv[++argi]);
  const int pid = idle ? std::atoi(argv[++argi]) : 0;
  Bench bench;
  for (++argi; argi < argc; ++argi) {
    std::string arg = argv[argi];
    size_t eq = arg.find('=');
    Target target{arg.substr(0, eq), arg.substr(eq + 1)};
    target.fd = ::open(target.path.c_str(), O_WRONLY | O_APPEND);
    if (target.fd < 0) {
      std::perror(target.path.c_str());
      return 1;
    }
    bench.targets.push_back(target);
  }

  const char* user = std::getenv("FOLLOW_BENCH_USER");
  const char* password = std::getenv("FOLLOW_BENCH_PASSWORD");
  std::string cookie;
  int opened = 0;
  for (size_t f = 0; f < bench.targets.size(); ++f) {
    for (int i = 0; i < perFile; ++i, ++opened) {
      if (user != nullptr && password != nullptr && opened % kFollowersPerSession == 0) {
        cookie = LogIn(port, user, password);
        if (cookie.empty()) {
          std::cerr << "login failed\n";
          return 1;
        }
      }
      std::string source = "127.0.0." + std::to_string(1 + opened / kConnectionsPerAddress);
      auto follower = std::make_shared<Follower>(bench.io, bench, static_cast<int>(f));
      follower->Start(port, source, bench.targets[f], cookie);
      bench.followers.push_back(follower);
    }
  }
  const int total = static_cast<int>(bench.followers.size());
  if (!RunUntil(bench.io, [&] { return bench.ready + bench.failed >= total; }, std::chrono::seconds(60)) ||
      bench.failed > 0) {
    std::cerr << "followers ready: " << bench.ready << " of " << total << ", failed " << bench.failed << "\n";
    return 1;
  }

  if (idle) {
    // Let the first pages settle before measuring.
    RunUntil(bench.io, [] { return false; }, std::chrono::seconds(2));
    ProcessTimes before = Sample(pid);
    RunUntil(bench.io, [] { return false; }, std::chrono::seconds(appendsOrSeconds));
    ProcessTimes after = Sample(pid);
    std::printf("idle, %d followers: threads %ld, RSS %.1f MB, CPU %.2f %% of one core over %d s\n", total,
                after.threads, static_cast<double>(after.rssKb) / 1024.0,
                100.0 * (after.cpuSeconds - before.cpuSeconds) / appendsOrSeconds, appendsOrSeconds);
    return 0;
  }

  std::mt19937 random(42);
  std::uniform_int_distribution<int> pause(1, 100);
  int timeouts = 0;
  for (long line = 0; line < appendsOrSeconds; ++line) {
    const Target& target = bench.targets[static_cast<size_t>(line) % bench.targets.size()];
    std::string text = "bench " + std::to_string(::getpid()) + " " + std::to_string(line) + "\n";
    bench.waitingFor = line;
    bench.missing = perFile;
    bench.written = Clock::now();
    if (::write(target.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::perror("write");
      return 1;
    }
    if (!RunUntil(bench.io, [&] { return bench.missing <= 0; }, std::chrono::seconds(5))) ++timeouts;
    bench.waitingFor = -1;
    RunUntil(bench.io, [] { return false; }, std::chrono::milliseconds(pause(random)));
  }
  std::vector<double>& all = bench.latencies;
  std::sort(all.begin(), all.end());
  std::printf("%zu files x %d followers, %d appends: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu samples, %d appends timed out)\n",
              bench.targets.size(), perFile, appendsOrSeconds, Percentile(all, 50), Percentile(all, 99),
              all.empty() ? 0.0 : all.back(), all.size(), timeouts);
  return 0;
}
