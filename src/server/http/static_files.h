// Static files: where they come from (the web folder on disk, or the asset
// bundle) and how a request for one is answered (content type, conditional
// requests, single byte ranges, HEAD). The error page for failures is the
// caller's: these functions report a status instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/http/asset_bundle.h"
#include "server/http/http_types.h"

namespace tarnwick::server {

// A static file read whole: the web folder holds small files only.
struct StaticFile {
  std::string content;
  std::optional<int64_t> modified;  // seconds since 1970, when known
};

class FileSource {
 public:
  virtual ~FileSource() = default;
  // Reads relPath ("css/x.css", already checked by StaticRelativePath).
  // May block: call it on the worker pool. Errors: kNotFound for a missing
  // file, a folder or anything that is not a regular file below the root;
  // others for read failures.
  virtual Result<StaticFile> Read(const std::string& relPath) const = 0;
};

// Files below a folder on disk, re-read at every request.
class DiskFileSource : public FileSource {
 public:
  // Web files larger than this are refused: the folder holds pages, styles,
  // scripts and pictures, the largest a megabyte or two.
  static constexpr int64_t kMaxStaticFileBytes = 64 * 1024 * 1024;

  explicit DiskFileSource(std::string root) : root_(std::move(root)) {}
  Result<StaticFile> Read(const std::string& relPath) const override;

 private:
  std::string root_;
};

// Files of the asset bundle (borrowed; it outlives this source).
class BundleFileSource : public FileSource {
 public:
  explicit BundleFileSource(const AssetBundle& bundle) : bundle_(bundle) {}
  Result<StaticFile> Read(const std::string& relPath) const override;

 private:
  const AssetBundle& bundle_;
};

// The path below the web root that a decoded request path names, after
// prefix is cut from its front ("/tarnwick/css/x.css" with prefix
// "/tarnwick/" → "css/x.css"). Errors (kInvalidArgument): a ".." segment,
// a backslash, a NUL byte, or a path not under prefix.
Result<std::string> StaticRelativePath(std::string_view path, std::string_view prefix);

// "text/css; charset=utf-8" and so on, by the name's extension;
// "application/octet-stream" when unknown.
std::string_view ContentTypeFor(std::string_view name);

// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(int64_t secondsSinceEpoch);
std::optional<int64_t> ParseHttpDate(std::string_view text);

// How a request's conditional and range headers apply to a file of size
// bytes modified at modified (seconds since 1970, when known): answer 304,
// 416, the whole file, or bytes [first, first + count). Several ranges are
// answered with the whole file.
struct ContentPlan {
  enum Kind { kFull, kPartial, kNotModified, kUnsatisfiable } kind = kFull;
  int64_t first = 0;
  int64_t count = 0;
};
ContentPlan PlanContent(const Request& request, int64_t size, std::optional<int64_t> modified);

// The answer to request for file (named name, for its content type). A
// status of 400 or more comes back in errorStatus with the headers that
// belong to it (Content-Range for 416) and no reply.
struct StaticAnswer {
  std::optional<Reply> reply;
  http::status errorStatus = http::status::ok;
  std::string contentRange;  // for 416: "bytes */<size>"
};
StaticAnswer AnswerStaticFile(const Request& request, const StaticFile& file,
                              std::string_view name);

}  // namespace tarnwick::server
