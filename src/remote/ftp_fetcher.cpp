#include "remote/ftp_fetcher.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "remote/download.h"
#include "remote/ftp_listing.h"

namespace tarnwick::remote {

namespace {

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

CurlPtr NewCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlPtr(curl_easy_init(), &curl_easy_cleanup);
}

// Percent-encodes text for a URL path; "/" stays, and with pattern the
// wildcard characters too.
std::string EncodePath(std::string_view text, bool pattern) {
  return PercentEncode(text, pattern ? "-._~/*?[]!" : "-._~/");
}

// The login every FTP transfer makes: the source's user and password, or
// the anonymous login when it names no user.
void SetLogin(CURL* curl, const sources::LogDescriptor& descriptor) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  if (!descriptor.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, descriptor.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, descriptor.password.c_str());
  }
  // Passive data connections (EPSV, else PASV) and binary mode are
  // libcurl's defaults; said here so that nobody changes them by accident.
  curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
}

class FtpFetcher final : public RemoteFileFetcher {
 public:
  explicit FtpFetcher(FetchContext& files) : files_(files) {}

  void Fetch(const sources::LogDescriptor& descriptor, const std::string& path,
             const File& file) override {
    std::string location = descriptor.ShortString();
    files_.logger().Infof("Downloading: %s", location);
    std::string target = files_.makeTempFile(descriptor.protocol, file.key);
    auto handler =
        std::make_shared<FileHandler>(files_, std::move(location), file, std::move(target));
    files_.tasks().Run([handler, descriptor, path](std::stop_token stop) {
      download(*handler, descriptor, path, handler->Watch(stop));
    });
  }

 private:
  static void download(FileHandler& handler, const sources::LogDescriptor& descriptor,
                       const std::string& path, std::stop_token stop) {
    Result<std::string> url = FtpUrl(descriptor, path);
    if (!url) {
      handler.handleDownloadError(url.error());
      return;
    }
    CurlPtr curl = NewCurl();
    if (!curl) {
      handler.handleDownloadError(Error("Could not start an FTP client"));
      return;
    }
    curl_easy_setopt(curl.get(), CURLOPT_URL, url->c_str());
    SetLogin(curl.get(), descriptor);
    // One RETR of the whole path, no folder changes on the way.
    curl_easy_setopt(curl.get(), CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    RunDownload(curl.get(), handler, DownloadKind::kFtp, stop);
  }

  FetchContext& files_;
};

// The LIST answer's way into the listing; the first error ends the
// transfer.
struct ListingState {
  FtpListing listing;
  std::optional<Error> failure;
};

size_t OnListing(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<ListingState*>(user);
  if (auto added = state->listing.Add({data, size * count}); !added) {
    state->failure = added.error();
    return 0;
  }
  return size * count;
}

class FtpLister final : public RemoteDirectoryLister {
 public:
  explicit FtpLister(FetchContext& files) : files_(files) {}

  void List(const sources::LogDescriptor& descriptor, bool, const Directory& directory) override {
    files_.logger().Infof("Listing files: %s", descriptor.String());
    auto handler = std::make_shared<DirectoryHandler>(files_, descriptor, directory);
    files_.tasks().Run([this, handler, descriptor](std::stop_token stop) {
      listDirectory(*handler, descriptor, stop);
    });
  }

 private:
  // The folder's LIST answer, read by us as it arrives. The handle (and
  // with it the connection) is closed on every way out.
  void listDirectory(DirectoryHandler& handler, const sources::LogDescriptor& descriptor,
                     std::stop_token stop) {
    // A folder lists its "*.log" files, as a local one does; a pattern what
    // matches its last element; an empty path is the login folder.
    const std::string path = sources::ListingPattern(
        descriptor.path.empty() ? std::string_view("./") : std::string_view(descriptor.path));
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    Result<std::string> url = FtpUrl(descriptor, folder, true);
    if (!url) {
      handler.handleListingError(url.error());
      return;
    }
    CurlPtr curl = NewCurl();
    if (!curl) {
      handler.handleListingError(Error("Could not start an FTP client"));
      return;
    }
    ListingState state{FtpListing(pattern, kMaxListingEntries, kMaxListingBytes), std::nullopt};
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url->c_str());
    SetLogin(curl.get(), descriptor);
    SetTransferOptions(curl.get(), &stop);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &OnListing);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
    // A refused listing leaves nothing to reuse.
    curl_easy_setopt(curl.get(), CURLOPT_FORBID_REUSE, 1L);
    CURLcode code = curl_easy_perform(curl.get());
    curl.reset();
    if (stop.stop_requested()) {
      handler.handleStopped();
      return;
    }
    if (state.failure) {
      handler.handleListingError(*state.failure);
      return;
    }
    if (code != CURLE_OK) {
      handler.handleListingError(CurlError(code, detail));
      return;
    }
    Result<std::vector<std::string>> names = state.listing.Finish();
    if (!names) {
      handler.handleListingError(names.error());
      return;
    }
    files_.logger().Infof("FTP directory listing completed. %d files found.",
                          static_cast<int64_t>(names->size()));
    handler.handleListed(std::move(*names));
  }

  FetchContext& files_;
};

}  // namespace

int32_t FtpPort(int32_t port) { return port >= 1 && port <= 65535 ? port : 21; }

Result<std::string> FtpUrl(const sources::LogDescriptor& descriptor, const std::string& path,
                           bool pattern) {
  Result<std::string> host = UrlHost(descriptor.server);
  if (!host) return Fail(host.error());
  std::string encoded;
  std::string_view rest = path;
  // "%2F" first: the path starts at the server's root, not the login folder.
  if (rest.starts_with('/')) {
    encoded = "%2F";
    rest.remove_prefix(1);
  }
  size_t slash = rest.rfind('/');
  std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);
  std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // libcurl takes the pattern after the last "/" of the address: a pattern
  // in the root folder needs one of its own.
  if (pattern && !encoded.empty() && folder.empty()) encoded += "/";
  encoded += EncodePath(folder, false) + EncodePath(last, pattern);
  return Format("ftp://%s:%d/%s", *host, FtpPort(descriptor.port), encoded);
}

std::unique_ptr<RemoteFileFetcher> NewFtpFetcher(FetchContext& files) {
  return std::make_unique<FtpFetcher>(files);
}
std::unique_ptr<RemoteDirectoryLister> NewFtpLister(FetchContext& files) {
  return std::make_unique<FtpLister>(files);
}

}  // namespace tarnwick::remote
