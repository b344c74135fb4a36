/*
 * Turns a log source into an HTTP or HTTPS download that runs in the background. Fetch builds the
 * address, reserves the local copy and hands a FileHandler to a task, then returns. The task sets
 * up a libcurl client and gives it to RunDownload with redirect rules for that download; failures
 * before that point go to handleDownloadError.
 */
#include "remote/http_fetcher.h"

#include <curl/curl.h>

#include <mutex>

#include "base/format.h"
#include "remote/download.h"

namespace tarnwick::remote {

namespace {

class HttpFetcher final : public RemoteFileFetcher {
 public:
  explicit HttpFetcher(FetchContext& files) : files_(files) {}

  void Fetch(const sources::LogDescriptor& descriptor, const std::string&,
             const File& file) override {
    // An HTTP source names exactly one file: the requested path is not used.
    std::string url = makeUrl(descriptor);
    files_.logger().Infof("Downloading: %s", url);
    std::string target = files_.makeTempFile(descriptor.protocol, file.key);
    auto handler = std::make_shared<FileHandler>(files_, url, file, std::move(target));
    // The task can outlive this call, so it shares the handler and holds its own copy of
    // descriptor, which is a reference here.
    files_.tasks().Run([handler, descriptor](std::stop_token stop) {
      download(*handler, descriptor, handler->Watch(stop));
    });
  }

 private:
  static void download(FileHandler& handler, const sources::LogDescriptor& descriptor,
                       std::stop_token stop) {
    // makeUrl falls back to the raw server text when UrlHost fails, so a bad host is caught here,
    // before that address reaches libcurl.
    if (auto host = UrlHost(descriptor.server); !host) {
      handler.handleDownloadError(host.error());
      return;
    }
    static std::once_flag once;
    // Downloads run on threads of their own; call_once keeps two first ones from initialising
    // libcurl together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
      handler.handleDownloadError(Error("Could not start an HTTP client"));
      return;
    }
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, handler.Location().c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // An HTTP source's user and password are never given to the client:
    // not for its own host (plain HTTP would carry them in the clear) and so
    // not for wherever a redirect points either.
    RedirectPolicy redirects(descriptor.server);
    RunDownload(c, handler, DownloadKind::kHttp, stop, &redirects);
  }

  FetchContext& files_;
};

}  // namespace

std::string makeUrl(const sources::LogDescriptor& descriptor) {
  const int32_t port = descriptor.port;
  const std::string scheme = descriptor.HttpScheme();
  const int32_t defaultPort = scheme == "https" ? 443 : 80;
  std::string url = scheme + "://";
  Result<std::string> host = UrlHost(descriptor.server);
  url += host ? *host : descriptor.server;
  // For https, port 8443 adds ":8443", while 443 and 0 add nothing.
  if (port != defaultPort && port >= 1 && port <= 65535) url += Format(":%d", port);
  if (!descriptor.path.starts_with('/')) url += "/";
  url += descriptor.path;
  return url;
}

std::unique_ptr<RemoteFileFetcher> NewHttpFetcher(FetchContext& files) {
  return std::make_unique<HttpFetcher>(files);
}

}  // namespace tarnwick::remote
