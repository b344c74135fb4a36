// The log endpoints: open a log, read a page or search (getLines), list a
// multi-file source, export a file, follow a log and a download's progress
// over WebSockets, report a client-side error, and the folder picker.
// Everything that touches a file or a store runs on a worker pool.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "engine/page_reader.h"
#include "engine/virtual_file.h"
#include "server/api/server_context.h"
#include "server/http/http_types.h"
#include "server/http/session_sockets.h"
#include "sources/log_descriptor.h"

namespace tarnwick::server {

// One getLines request, as its parameters read: the source and file, and
// the query the engine reads as it is.
struct PageRequest {
  std::string id;
  std::string file;
  engine::PageQuery query;
};

// The largest byte offset a request may name: past the end of any file,
// and far enough from the limit of int64_t that the engine's offset
// arithmetic (a line's end plus one, a position plus a page) cannot
// overflow.
inline constexpr int64_t kMaxRequestOffset = int64_t{1} << 62;
// The smallest: one before the first byte, where a page before the first
// line starts.
inline constexpr int64_t kMinRequestOffset = -1;

// The parameters of a getLines request. nullopt (answered with 400) when
// "lineCount" or "from" is not a decimal number or out of its range (a
// line count below 0; "from" of a seek outside 0..engine::kSeekEnd, of
// any other action outside kMinRequestOffset..kMaxRequestOffset), or the
// search text is longer than engine::kMaxSearchBytes. A line count above
// engine::kMaxLineCount is read as that.
std::optional<PageRequest> ReadPageRequest(RequestContext& context);

// What reading a page found: lines, or why there are none.
struct PageOutcome {
  enum Kind {
    kLines,
    kNoSource,
    kLookupFailed,
    kFetchFailed,
    kFailed,
    kNotText,
    kInvalidExpression
  } kind = kLines;
  Error error = Error("");
  sources::LogDescriptor descriptor;
  std::string json;             // the page's JSON text, for kLines
  std::string expressionError;  // for kInvalidExpression: why the expression does not compile
  // For kLines: how a search ended when it stopped early or failed (its
  // page is empty); nullopt for a page read or a search that finished.
  std::optional<engine::SearchOutcome> search;
};

class LogHandlers {
 public:
  explicit LogHandlers(ServerContext& context) : context_(context) {}

  asio::awaitable<Reply> OpenLog(RequestContext& context);
  asio::awaitable<Reply> GetLines(RequestContext& context);
  asio::awaitable<Reply> FetchStatus(RequestContext& context);
  // A downloaded log fetched again beside its copy (LogOpenJson), and a
  // running download stopped ({"ok","msg","cause"}; ok false, msg
  // "notRunning" when none runs).
  asio::awaitable<Reply> RefetchLog(RequestContext& context);
  asio::awaitable<Reply> CancelFetch(RequestContext& context);
  asio::awaitable<Reply> ListFiles(RequestContext& context);
  asio::awaitable<Reply> ExportLog(RequestContext& context);
  asio::awaitable<Reply> LogError(RequestContext& context);
  asio::awaitable<Reply> Follow(RequestContext& context);
  // The folder picker (files_handler.cpp).
  asio::awaitable<Reply> Files(RequestContext& context);

  // Records a file the user opened in the recent files. Blocking (data
  // file): openLog runs it on the worker pool after answering.
  void AddToRecentFiles(const sources::LogDescriptor& descriptor, const std::string& path);

 private:
  // The source an id names: "log" is the user log, anything else a hash id
  // looked up in the store (none when it does not decode). Blocking.
  Result<std::optional<sources::LogDescriptor>> getDescriptor(const std::string& id);
  // The blocking part of getLines: the source, its file, the text check
  // and the page.
  PageOutcome readPage(const PageRequest& request, std::stop_token cancel);
  // Clears a source's "new" mark once it is opened. Blocking.
  void clearNewFlag(const sources::LogDescriptor& descriptor);
  // A file download with ranges and conditional requests.
  asio::awaitable<Reply> serveFile(RequestContext& context, std::string path, std::string name);
  // The upgraded halves of fetchStatus and tail. Each holds its slot among
  // its session's sockets while it is open.
  // recentFile: the file to record among the recent files once its copy is
  // complete (none when the open asked not to).
  // way is the family of the descriptor's protocol; file the request's.
  asio::awaitable<void> fetchStatusSocket(beast::tcp_stream& stream, Request request,
                                          reach::Family& way, sources::LogDescriptor descriptor,
                                          std::string file, std::optional<std::string> recentFile,
                                          std::shared_ptr<SessionSockets::Slot> slot);
  asio::awaitable<void> followSocket(beast::tcp_stream& stream, Request request,
                                     sources::LogDescriptor descriptor,
                                     std::optional<std::string> path, int32_t lineCount,
                                     std::shared_ptr<SessionSockets::Slot> slot);

  ServerContext& context_;
};

}  // namespace tarnwick::server
