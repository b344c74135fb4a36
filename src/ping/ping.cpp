#include "ping/ping.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "encoding/base58.h"
#include "platform/device_id_store.h"
#include "platform/system_info.h"

namespace tarnwick::ping {
namespace {

constexpr size_t kKeySize = 32;
// One AES block. The cipher text starts at this offset in the output, right behind the IV.
constexpr size_t kIvSize = 16;

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

void InitCurlOnce() {
  static std::once_flag once;
  // Threads that arrive together wait here until the global setup is done, so none makes a handle
  // before it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The client calls this about once a second while a request is in flight;
// a non-zero answer ends the request.
int StopRequested(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// Returning less than was offered would make curl fail the transfer; with no write function at all
// it would print the body to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// POSTs an empty body to url; returns the status code. Transport errors
// carry the client's short text for the code only: its longer messages
// quote the host, which is part of the URL.
Result<long> Post(const std::string& url, std::stop_token stop) {
  InitCurlOnce();
  std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
  if (!curl) return Fail("Could not create an HTTP client");
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: -");
  // curl keeps only the pointer to the list, so it must stay alive until the transfer is over.
  std::unique_ptr<curl_slist, CurlListDeleter> headers(list);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // Without fields set, curl would take the body of a POST from its read callback, by default
  // standard input.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "-");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);
  // Keeps curl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Progress calls are off by default; without this StopRequested would never run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, StopRequested);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_ABORTED_BY_CALLBACK) return Fail(Error("ping stopped", ErrorKind::kCancelled));
  if (code != CURLE_OK) return Fail(curl_easy_strerror(code));
  // Redirects are not followed unless curl is told to, so a 302 comes back as the status itself.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A stored identifier that parses; anything else (no file, an unreadable
// one, a text that is no identifier) counts as none.
bool HasStoredIdentifier(const std::string& dataPath) {
  auto stored = platform::ReadDeviceId(dataPath);
  if (!stored || !stored->has_value()) return false;
  auto parsed = ParseDeviceId(**stored);
  // The empty text parses without error, into the empty identifier, so success alone does not
  // prove that there is one.
  return parsed && !parsed->Empty();
}

}  // namespace

std::string PingParameterText(const DeviceId& id, ProductId product, std::string_view version,
                              OSPlatform platform, std::string_view osVersion) {
  auto sinceEpoch = id.Time().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   sinceEpoch - std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch))
                   .count();
  return Format("%d-%d-%s-%d-%s", nanos, static_cast<int>(product), version,
                static_cast<int>(platform), osVersion);
}

Result<std::string> EncryptPingParameter(std::string_view key, std::string_view plain) {
  if (key.size() != kKeySize) return Fail("the ping key must be 32 bytes");
  std::string out(kIvSize + plain.size(), '\0');
  auto* iv = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(iv, static_cast<int>(kIvSize)) != 1)
    return Fail("Could not read the secure random source");
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> context(EVP_CIPHER_CTX_new());
  int written = 0;
  int finished = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cfb128(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
      EVP_EncryptUpdate(context.get(), iv + kIvSize, &written,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), iv + kIvSize + written, &finished) != 1 ||
      static_cast<size_t>(written + finished) != plain.size()) {
    return Fail("Could not encrypt the ping parameter");
  }
  return out;
}

Result<void> Ping(ProductId product, std::string_view version, const PingOptions& options,
                  std::stop_token stop) {
  auto settings = ReadPingSettings(options.settingsPath);
  if (!settings) return Fail(settings.error());
  if (!settings->has_value()) return Ok();
  if (HasStoredIdentifier(options.dataPath)) return Ok();

  auto code = static_cast<int>(product);
  if (code < static_cast<int>(ProductId::kPlovern) ||
      code > static_cast<int>(ProductId::kFennorbite)) {
    return Fail(Format("invalid product id: %d", code));
  }
  auto id = NewDeviceId(std::chrono::system_clock::now());
  if (!id) return Fail(id.error());
  std::string osVersion = platform::GetOSVersionName().build;
  std::string parameter = PingParameterText(*id, product, version, OSPlatform::kLinux, osVersion);
  auto sealed = EncryptPingParameter((*settings)->key, parameter);
  if (!sealed) return Fail(sealed.error());

  auto parsed = boost::urls::parse_absolute_uri((*settings)->url);
  if (!parsed) return Fail("the ping url is not a URL");  // checked when read; never reached
  boost::urls::url url(*parsed);
  url.params().set("d", id->Text() + "-" + encoding::EncodeBase58(*sealed));
  auto status = Post(std::string(url.buffer()), stop);
  if (!status) return Fail(status.error());
  if (*status < 200 || *status > 299)
    return Fail(Format("ping request failed. Status %d", *status));
  if (auto stored = platform::StoreDeviceId(options.dataPath, id->Text()); !stored) {
    return Fail(Format("Could not store the device id: %v", stored.error()));
  }
  return Ok();
}

}  // namespace tarnwick::ping
