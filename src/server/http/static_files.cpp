/*
 * Reads static files from a folder or from the asset bundle and turns a request plus the file's
 * bytes into an HTTP answer. StaticRelativePath first cuts and checks the URL path, a FileSource
 * then reads the whole file under that path, and AnswerStaticFile builds the reply or reports an
 * error status. The choice between 200, 206, 304 and 416 is made in PlanContent alone, so the
 * reply code just carries out its plan. The functions share no mutable state; what they need comes
 * in as arguments or from the source object.
 */
#include "server/http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/empty_body.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "base/format.h"
#include "base/strings.h"

namespace tarnwick::server {

namespace {

// Resolves symbolic links and ".." so that the containment check compares
// the file that would really be opened.
Result<std::string> RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath fails unless the whole path exists, so a missing file is reported here and not by the
  // later open.
  if (realpath(path.c_str(), buffer) == nullptr) return Fail(ErrnoError(path, errno));
  return std::string(buffer);
}

}  // namespace

Result<StaticFile> DiskFileSource::Read(const std::string& relPath) const {
  // Both sides of the comparison below must be resolved: if the root were itself a link, say
  // /srv/web to /data/web, the files would resolve below /data/web and match nothing. The slash
  // added to the root there keeps a sibling such as /data/web2 from passing as a match for
  // /data/web.
  auto root = RealPath(root_);
  if (!root) return Fail(root.error());
  auto real = RealPath(root_ + "/" + relPath);
  if (!real) return Fail(real.error().WithMessage(Format("open %s: not found", relPath)));
  // The file must stay below the web root whatever links lie on the way.
  if (!real->starts_with(*root + "/"))
    return Fail(Format("%s is outside the web folder", relPath), ErrorKind::kNotFound);

  // Opens the resolved path that was just compared, not the requested one. O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  int fd = open(real->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError(relPath, errno));
  struct stat info {};
  // Asking the descriptor, not the path, makes type, size and time describe the very file that is
  // read below.
  if (fstat(fd, &info) != 0) {
    // close may overwrite errno, so it is saved first.
    int err = errno;
    close(fd);
    return Fail(ErrnoError(relPath, err));
  }
  // No directory listings: only regular files are served.
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return Fail(Format("%s is not a file", relPath), ErrorKind::kNotFound);
  }
  // The file is held in memory whole, so its size is bounded before the buffer is allocated. A
  // file of exactly 67108864 bytes still passes.
  if (info.st_size > kMaxStaticFileBytes) {
    close(fd);
    return Fail(Format("%s is too large to serve", relPath), ErrorKind::kNotFound);
  }
  StaticFile file;
  file.modified = info.st_mtime;
  file.content.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  // read may return fewer bytes than asked for, so the loop goes on from done until the size seen
  // by fstat is reached. Bytes appended to the file after that are not read.
  while (done < file.content.size()) {
    ssize_t n = read(fd, file.content.data() + done, file.content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return Fail(ErrnoError(relPath, err));
    }
    if (n == 0) break;  // shrank while reading
    done += static_cast<size_t>(n);
  }
  // Drops the zero bytes left by resize when the file shrank: with a size of 100 and 60 bytes
  // read, content ends up 60 long.
  file.content.resize(done);
  close(fd);
  return file;
}

Result<StaticFile> BundleFileSource::Read(const std::string& relPath) const {
  // Paths in the bundle start with a slash while relPath does not, so "css/a.css" is looked up as
  // "/css/a.css".
  const AssetFile* asset = bundle_.Find("/" + relPath);
  if (asset == nullptr)
    return Fail(Format("open %s: file does not exist", relPath), ErrorKind::kNotFound);
  return StaticFile{std::string(asset->data), asset->modified};
}

Result<std::string> StaticRelativePath(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix))
    return Fail("path outside the static prefix", ErrorKind::kInvalidArgument);
  // Extra slashes after the prefix are dropped, so "/tarnwick//css/a.css" also gives "css/a.css".
  // A path equal to the prefix gives an empty string, not an error.
  std::string_view rest = path.substr(prefix.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // A NUL would cut the path short once it is passed on as a C string: "a.css", NUL, ".png" would
  // open "a.css".
  if (rest.find('\\') != std::string_view::npos || rest.find('\0') != std::string_view::npos) {
    return Fail("invalid URL path", ErrorKind::kInvalidArgument);
  }
  size_t pos = 0;
  // Compares whole segments, so "..x.js" passes while "css/.." is refused at its second segment.
  // The test is <= because a trailing slash leaves an empty last segment starting at rest.size(),
  // where find and substr are still valid.
  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string_view::npos) slash = rest.size();
    if (rest.substr(pos, slash - pos) == "..")
      return Fail("invalid URL path", ErrorKind::kInvalidArgument);
    pos = slash + 1;
  }
  return std::string(rest);
}

std::string_view ContentTypeFor(std::string_view name) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  // Static storage keeps the returned views valid after the call. Extensions are written in lower
  // case, as the lookup compares them with a lowered one.
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".gif", "image/gif"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // The dot is searched in the last path element alone, so the folder in "v1.2/readme" does not
  // lend its ".2" as an extension.
  size_t slash = name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos) {
    std::string extension = LowerAscii(base.substr(dot));
    for (const Entry& entry : kTypes) {
      if (entry.extension == extension) return entry.type;
    }
  }
  return "application/octet-stream";
}

std::string HttpDate(int64_t secondsSinceEpoch) {
  // Fixed English names, since HTTP dates must not follow the process locale. The arrays are
  // indexed by tm_wday, where 0 is Sunday, and tm_mon, where 0 is January.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(secondsSinceEpoch);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  // strptime needs a terminated string, which a view does not promise.
  std::string copy(text);
  struct tm tm {};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // end points at the first character not consumed; requiring the terminator there refuses
  // trailing text.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

namespace {

// Both ends are inclusive, as in the Range header, so 0 to 3 is four bytes. PlanContent converts
// this to a first and a count.
struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

// kNone means that the header is ignored and the whole file sent; kUnsatisfiable leads to 416.
enum class RangeKind { kNone, kSingle, kUnsatisfiable };

// Accepts text that is a number from end to end. from_chars reports overflow in ec, stops early at
// the x of "12x", and reads a minus sign, hence the three tests. On false, out may already have
// been changed and must not be used.
bool ParseNumber(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && out >= 0;
}

// One "bytes=" range against size. Several ranges are answered with the
// whole file, which the protocol allows and no client of ours sends.
RangeKind ParseRange(std::string_view header, int64_t size, ByteRange& range) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  if (!header.starts_with("bytes=")) return RangeKind::kUnsatisfiable;
  std::string_view byteRange = trim(header.substr(6));
  // Must come before the split at the dash: "0-1,4-5" would otherwise give the end "1,4-5", which
  // is no number, and so 416 instead of the whole file.
  if (byteRange.find(',') != std::string_view::npos) return RangeKind::kNone;
  size_t dash = byteRange.find('-');
  if (dash == std::string_view::npos) return RangeKind::kUnsatisfiable;
  std::string_view start = trim(byteRange.substr(0, dash));
  std::string_view end = trim(byteRange.substr(dash + 1));
  if (start.empty()) {
    // "-n": the last n bytes.
    int64_t count = 0;
    if (!ParseNumber(end, count) || count == 0 || size == 0) return RangeKind::kUnsatisfiable;
    // With size 10, a count of 2 gives bytes 8 to 9, and a count of 50 is cut to the whole file, 0
    // to 9.
    range.first = count >= size ? 0 : size - count;
    range.last = size - 1;
    return RangeKind::kSingle;
  }
  int64_t first = 0;
  // An empty file refuses any start here, so the size - 1 below is never -1 in a returned range.
  if (!ParseNumber(start, first) || first >= size) return RangeKind::kUnsatisfiable;
  int64_t last = size - 1;
  if (!end.empty()) {
    // The order of the ends is checked as sent, then the end is cut to the file: "8-100" of 10
    // bytes becomes 8 to 9. As first is below size, the cut cannot put last before first.
    if (!ParseNumber(end, last) || last < first) return RangeKind::kUnsatisfiable;
    if (last > size - 1) last = size - 1;
  }
  range.first = first;
  range.last = last;
  return RangeKind::kSingle;
}

// Headers that HEAD and GET must share, for either body type. Content-Length is left to the
// caller, because the two get it in different ways.
template <class Body>
void CommonHeaders(http::response<Body>& response, const Request& request, const StaticFile& file,
                   std::string_view name) {
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  response.set(http::field::content_type, ContentTypeFor(name));
  response.set(http::field::accept_ranges, "bytes");
  if (file.modified) response.set(http::field::last_modified, HttpDate(*file.modified));
}

}  // namespace

// The date is tested before the range, so an unchanged file gives 304 even when a range was asked
// for. A date that does not parse is ignored. Without a usable Range header the plan stays kFull
// with count equal to size.
ContentPlan PlanContent(const Request& request, int64_t size, std::optional<int64_t> modified) {
  ContentPlan plan;
  plan.count = size;
  if (modified) {
    auto since = request.find(http::field::if_modified_since);
    if (since != request.end()) {
      auto sinceTime = ParseHttpDate(since->value());
      // Equal times count as unchanged: a file modified at 1000 gives 304 for a date of 1000 and
      // is sent for 999.
      if (sinceTime && *modified <= *sinceTime) {
        plan.kind = ContentPlan::kNotModified;
        return plan;
      }
    }
  }
  auto rangeHeader = request.find(http::field::range);
  if (rangeHeader == request.end()) return plan;
  ByteRange range;
  switch (ParseRange(rangeHeader->value(), size, range)) {
    case RangeKind::kNone:
      break;
    case RangeKind::kUnsatisfiable:
      plan.kind = ContentPlan::kUnsatisfiable;
      plan.count = 0;
      break;
    case RangeKind::kSingle:
      plan.kind = ContentPlan::kPartial;
      plan.first = range.first;
      plan.count = range.last - range.first + 1;
      break;
  }
  return plan;
}

StaticAnswer AnswerStaticFile(const Request& request, const StaticFile& file,
                              std::string_view name) {
  StaticAnswer answer;
  const int64_t size = static_cast<int64_t>(file.content.size());
  bool isHead = request.method() == http::verb::head;
  ContentPlan plan = PlanContent(request, size, file.modified);
  if (plan.kind == ContentPlan::kNotModified) {
    http::response<http::empty_body> response(http::status::not_modified, request.version());
    response.keep_alive(request.keep_alive());
    // PlanContent returns kNotModified just when a modification time is known, so the dereference
    // is valid.
    response.set(http::field::last_modified, HttpDate(*file.modified));
    answer.reply.emplace(std::move(response));
    return answer;
  }
  if (plan.kind == ContentPlan::kUnsatisfiable) {
    // reply stays empty here; the caller has to look at it before use and build the error page
    // from errorStatus and contentRange.
    answer.errorStatus = http::status::range_not_satisfiable;
    answer.contentRange = Format("bytes */%d", size);
    return answer;
  }
  const int64_t first = plan.first;
  const int64_t count = plan.count;
  const http::status status =
      plan.kind == ContentPlan::kPartial ? http::status::partial_content : http::status::ok;

  if (isHead) {
    http::response<http::empty_body> response(status, request.version());
    CommonHeaders(response, request, file, name);
    if (status == http::status::partial_content) {
      response.set(http::field::content_range,
                   Format("bytes %d-%d/%d", first, first + count - 1, size));
    }
    // The length a GET would carry, set by hand because the empty body cannot supply it.
    response.content_length(static_cast<uint64_t>(count));
    answer.reply.emplace(std::move(response));
    return answer;
  }
  http::response<http::string_body> response(status, request.version());
  CommonHeaders(response, request, file, name);
  if (status == http::status::partial_content) {
    response.set(http::field::content_range,
                 Format("bytes %d-%d/%d", first, first + count - 1, size));
  }
  response.body() = file.content.substr(static_cast<size_t>(first), static_cast<size_t>(count));
  // Derives Content-Length from the body, so it must follow the assignment.
  response.prepare_payload();
  answer.reply.emplace(std::move(response));
  return answer;
}

}  // namespace tarnwick::server
