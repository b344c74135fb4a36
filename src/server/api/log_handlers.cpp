/*
 * Answers the browser's requests about logs: opening, paging and searching, listing, exporting,
 * and starting, cancelling or following a download. Handlers are coroutines that read form values,
 * hand blocking work to a worker pool and build the reply once it comes back. A source id is first
 * turned into a descriptor, and the descriptor picks the reach::Family through which the log is
 * reached: on this machine, in place on its server, or from a downloaded copy. Troubles go to the
 * program's logger, the user's log or both, while the reply carries a short reason the page can
 * act on.
 */
#include "server/api/log_handlers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/json/array.hpp>
#include <charconv>
#include <filesystem>

#include "engine/local_virtual_file.h"
#include "engine/page_reader.h"
#include "reach/reach.h"
#include "server/api/access.h"
#include "server/api/level_rule.h"
#include "server/api/log_access.h"
#include "server/api/log_socket.h"
#include "server/api/page_json.h"
#include "server/api/settings_json.h"
#include "server/http/file_range_body.h"
#include "server/http/replies.h"
#include "server/http/web_assets.h"
#include "sources/log_descriptor_store.h"
#include "sources/log_id.h"
#include "users/recent_files.h"
#include "users/user_manager.h"

namespace tarnwick::server {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// How often a running page read checks whether its client is still there.
constexpr std::chrono::milliseconds kPeerCheckPeriod{250};
// How often an export of a log being downloaded looks at the download.
constexpr std::chrono::seconds kExportPollPeriod{5};
// How often the download state is sent.
constexpr std::chrono::seconds kStatusPeriod{1};

// Shared by OpenLog and RefetchLog. The two flags are separate because a download under way is ok
// but not ready: nothing has failed, yet there is no page to read.
json::object LogOpenJson(bool ok, bool ready, std::string_view reason) {
  json::object out;
  out["ok"] = ok;
  out["ready"] = ready;
  out["reason"] = reason;
  return out;
}

// A failure that may pass carries two more members: "transient" true and
// "cause", the failure's text.
void MarkTransient(json::object& answer, const Error& error) {
  answer["transient"] = true;
  answer["cause"] = ValidUtf8(error.Message());
}

json::object ListFilesJson(bool ok, bool ready, std::string_view reason,
                           const std::vector<std::string>& files) {
  json::object out;
  out["ok"] = ok;
  out["ready"] = ready;
  out["reason"] = reason;
  if (files.empty()) {
    // An empty list goes out as null, not as an empty array, so whoever reads the answer has to
    // accept both shapes.
    out["files"] = nullptr;
  } else {
    json::array list;
    // A file name may hold bytes that are not UTF-8, which JSON text cannot carry, so each name
    // passes through ValidUtf8 first.
    for (const std::string& file : files) list.emplace_back(ValidUtf8(file));
    out["files"] = std::move(list);
  }
  return out;
}

// Raises cancel when the client hangs up or the deadline passes; ends when
// the search ends (done, and the timer cancelled). (The search also watches the deadline
// itself, and tells a deadline from a hang-up.) Runs on the request's
// strand, so it never looks at a connection the request no longer owns.
struct SearchWatch {
  // Held by shared_ptr from both GetLines and the detached WatchSearch, so the timer lives until
  // the later of the two has let go of it.
  explicit SearchWatch(asio::any_io_executor executor) : timer(std::move(executor)) {}
  asio::steady_timer timer;
  bool done = false;  // on the strand, like the timer
};

// Spawned detached, so it may still be suspended after GetLines has returned. For that reason its
// arguments are taken by value and live in its own frame.
asio::awaitable<void> WatchSearch(std::shared_ptr<std::stop_source> cancel,
                                  std::shared_ptr<SearchWatch> watch,
                                  std::function<bool()> peerGone,
                                  std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer* timer = &watch->timer;
  for (;;) {
    timer->expires_after(kPeerCheckPeriod);
    boost::system::error_code ec;
    // With redirect_error a cancelled wait comes back as an error code instead of an exception.
    // The code is not looked at, because done tells why the wait ended.
    auto wait = timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    // Has to come before peerGone: once the search is over the reply may be on its way, and the
    // connection is no longer this request's to inspect.
    if (watch->done) co_return;
    if ((peerGone && peerGone()) || std::chrono::steady_clock::now() >= deadline) {
      // This is the same stop source that shutdown uses. Asking twice does no harm, as only the
      // first request_stop has an effect.
      cancel->request_stop();
      co_return;
    }
  }
}

// Opens a file on this machine for an open request: whether it holds text,
// or why it cannot be read: the system's own reason ("No such file or
// directory", "Permission denied", "not a regular file"), or that the
// source does not name it (a file of a folder that is gone reads as gone).
// Blocking.
Result<bool> checkText(reach::Family& family, const sources::LogDescriptor& descriptor,
                       const std::string& file) {
  // A failed open is handed on unchanged, so the caller can show the reason and ask MayPass about
  // it. The opened file stays in this local until the reader built on it is finished.
  Result<reach::Opened> opened = family.Open(descriptor, file);
  if (!opened) return Fail(opened.error());
  engine::PageReader reader(*opened->file);
  return reader.IsTextFile();
}

}  // namespace

// Has three results to tell apart: an error when the store could not be asked, an empty optional
// when no source has this id, and a descriptor. Callers test them in that order, since the
// optional may only be looked at when the Result holds a value.
Result<std::optional<sources::LogDescriptor>> LogHandlers::getDescriptor(const std::string& id) {
  // The user log is not looked up in the store; its descriptor comes straight from the context, so
  // it can be found even without a store.
  if (id == "log") return std::optional<sources::LogDescriptor>(context_.userLog);
  sources::LogId logId = sources::LogIdFromHash(id);
  if (logId == 0 || context_.descriptorStore == nullptr)
    return std::optional<sources::LogDescriptor>();
  return context_.descriptorStore->GetDescriptor(logId);
}

// Writes to the store only while the flag is set, so reading page after page does not cost a write
// each time. The caller's descriptor is const and keeps its old flag. A failed write is logged and
// the open goes on.
void LogHandlers::clearNewFlag(const sources::LogDescriptor& descriptor) {
  if (!descriptor.isNew || descriptor.id == 0 || context_.descriptorStore == nullptr) return;
  if (auto cleared = context_.descriptorStore->SetNewFlag(descriptor.id, false); !cleared) {
    context_.logger->Warnf("Error clearing new flag: %v", cleared.error());
  }
}

// Looks up the source, then does all file work in one worker job and turns its result into an
// answer. Only a log that can be read at once enters the recent list here; for a download still
// running, the status socket does that later.
asio::awaitable<Reply> LogHandlers::OpenLog(RequestContext& context) {
  const std::string file = context.FormValue("file");
  const std::string id = context.FormValue("id");
  const bool skipRecentList = context.FormValue("skipRecentList") == "true";
  // A download that failed a short while ago is shown as failed, not tried
  // again, until the user asks for it afresh.
  const bool refresh = context.FormValue("refresh") == "true";

  auto lookup = context_.workers.Run([this, id] { return getDescriptor(id); });
  Result<std::optional<sources::LogDescriptor>> found = co_await std::move(lookup);
  if (!found) {
    context_.logger->Warnf("Error opening log: %v", found.error());
    co_return EmptyResponse(context, http::status::bad_request);
  }
  if (!*found) {
    context_.UserLogWarn(context, "Unable to open file: '%s': %v", file,
                         Error("no such log source"));
    co_return JsonReply(LogOpenJson(false, false, "notFound"), context);
  }
  // Copied out of the lookup result, and copied again into each worker job. The posted
  // recent-files job can therefore run after this coroutine has ended.
  const sources::LogDescriptor descriptor = **found;

  // Carries the worker's findings back to the strand. The value of read decides which members
  // count: ownedRemote, keptFailure and fetched for a copy, local for a file on this machine, and
  // none of them for a log read in place.
  struct Opened {
    reach::ReadWay read = reach::ReadWay::kOnThisMachine;
    Result<reach::Progress> fetched = reach::Progress{};
    Result<bool> local =
        false;  // a file on this machine: whether it holds text, or why it did not open
    bool ownedRemote = false;  // the file belongs to the remote source
    std::optional<Error> keptFailure;
  };
  auto open = context_.workers.Run([this, descriptor, file, refresh] {
    clearNewFlag(descriptor);
    Opened opened;
    reach::Family& way = context_.reach->Way(descriptor);
    opened.read = way.What().read;
    if (opened.read == reach::ReadWay::kFromCopy) {
      // Ownership is settled before Prepare is called, so a path that is not of this source cannot
      // set off a download.
      opened.ownedRemote = way.Owned(descriptor, file).has_value();
      if (!opened.ownedRemote) return opened;
      // With refresh set, the kept failure is not even asked for, and control goes on to Prepare.
      // Without it, a kept failure ends the job here.
      if (!refresh) opened.keptFailure = way.KeptFailure(descriptor, file);
      if (opened.keptFailure) return opened;
      // The one call that passes afresh as true. Page reads, exports and the status socket ask
      // with false, as they only follow up on a download.
      opened.fetched = way.Prepare(descriptor, file, /*afresh=*/true);
    } else if (opened.read == reach::ReadWay::kOnThisMachine) {
      opened.local = checkText(way, descriptor, file);
    }
    return opened;
  });
  Opened opened = co_await std::move(open);

  bool ok = false;
  if (opened.read == reach::ReadWay::kFromCopy) {
    if (!opened.ownedRemote) {
      context_.UserLogWarn(context, "Unable to open file: '%s': %v",
                           descriptor.ShortStringForPath(file), reach::NotOfThisSource());
      co_return JsonReply(LogOpenJson(false, false, "notFound"), context);
    }
    if (opened.keptFailure) {
      context_.UserLogWarn(context, "Log file '%s' could not be downloaded: %v",
                           descriptor.ShortStringForPath(file), *opened.keptFailure);
      json::object answer = LogOpenJson(false, false, opened.keptFailure->Message());
      if (MayPass(*opened.keptFailure)) MarkTransient(answer, *opened.keptFailure);
      co_return JsonReply(answer, context);
    }
    // Two kinds of failure meet here. An error from Prepare itself gets a bare 400, while a
    // download that ran and failed is reported inside Progress and gets a JSON answer with its
    // reason.
    if (!opened.fetched) {
      context_.logger->Warnf("Error opening log: %v", opened.fetched.error());
      co_return EmptyResponse(context, http::status::bad_request);
    }
    const reach::Progress& state = *opened.fetched;
    // A download halfway through has failed false and done false, which gives ok true and ready
    // false. Once it is complete both are true, and after a failure both are false.
    ok = !state.failed;
    std::string reason = state.failed && state.error ? state.error->Message() : "";
    // A download on its way is no opened file yet: the status socket records
    // it once the copy is complete.
    const bool ready = state.done && !state.failed;
    if (ready && !skipRecentList)
      asio::post(context_.workers.Executor(),
                 [this, descriptor, file] { AddToRecentFiles(descriptor, file); });
    json::object answer = LogOpenJson(ok, ready, reason);
    if (!ok && state.error && MayPass(*state.error)) MarkTransient(answer, *state.error);
    co_return JsonReply(answer, context);
  }
  // Nothing is checked for such a log at this point, so a missing file or a refused connection
  // shows only in the answer to GetLines.
  if (opened.read == reach::ReadWay::kInPlace) {
    // Read in place on the source's server: the first page read makes the
    // connection.
    co_return JsonReply(LogOpenJson(true, true, ""), context);
  }
  if (!opened.local) {
    context_.UserLogWarn(context, "Unable to open file: '%s': %v",
                         descriptor.ShortStringForPath(file), opened.local.error());
    // The reason is "notFound" whatever went wrong; the real cause goes to the user log, and into
    // the answer only if the failure may pass.
    json::object answer = LogOpenJson(false, false, "notFound");
    if (MayPass(opened.local.error())) MarkTransient(answer, opened.local.error());
    co_return JsonReply(answer, context);
  }
  // A file that is not text opens, and its first page says so; it is no
  // recent file.
  if (*opened.local && !skipRecentList)
    asio::post(context_.workers.Executor(),
               [this, descriptor, file] { AddToRecentFiles(descriptor, file); });
  co_return JsonReply(LogOpenJson(true, true, ""), context);
}

// Turns the form values into a checked query, or gives nullopt, which GetLines answers with a 400.
// A missing or malformed number is refused rather than replaced by a default.
std::optional<PageRequest> ReadPageRequest(RequestContext& context) {
  const std::optional<int32_t> lineCount = ParseDecimal<int32_t>(context.FormValue("lineCount"));
  const std::optional<int64_t> from = ParseDecimal<int64_t>(context.FormValue("from"));
  if (!lineCount || !from || *lineCount < 0) return std::nullopt;
  const engine::Action action = engine::ParseAction(context.FormValue("action"));
  // The meaning of from depends on the action, and so do its bounds: a seek runs from 0 to
  // kSeekEnd, the other actions from kMinRequestOffset to kMaxRequestOffset. Both ends are
  // allowed.
  const bool inRange = action == engine::Action::kSeek
                           ? *from >= 0 && *from <= engine::kSeekEnd
                           : *from >= kMinRequestOffset && *from <= kMaxRequestOffset;
  if (!inRange) return std::nullopt;
  PageRequest request;
  request.id = context.FormValue("id");
  request.file = context.FormValue("file");
  engine::PageQuery& query = request.query;
  query.action = action;
  query.from = *from;
  // Too large a count is cut to kMaxLineCount rather than refused, so a page may hold fewer lines
  // than were asked for. Zero is let through; negative counts were turned away above.
  query.lineCount = std::min(*lineCount, engine::kMaxLineCount);
  query.search = context.FormValue("search");
  // Measured in bytes, not characters. A term that is too long is refused, since cutting it would
  // search for something else.
  if (query.search.size() > engine::kMaxSearchBytes) return std::nullopt;
  query.regex = context.FormValue("regex") == "true";
  query.matchCase = context.FormValue("matchCase") == "true";
  return request;
}

// Runs readPage on a worker and translates its PageOutcome into a reply. Writing to the user log
// needs the request's context, so it is done here and not on the worker.
asio::awaitable<Reply> LogHandlers::GetLines(RequestContext& context) {
  std::optional<PageRequest> parsed = ReadPageRequest(context);
  if (!parsed) co_return EmptyResponse(context, http::status::bad_request);
  PageRequest request = std::move(*parsed);

  // One trip to a worker pool for the lookup, the text check and the read.
  // Either stops at shutdown. A search may read the whole file: it also
  // stops when the client hangs up or at the deadline. A page read is
  // bounded by its text budget and needs no watch.
  auto cancel = std::make_shared<std::stop_source>();
  // If shutdown has already begun, the callback runs right here in the constructor, and the read
  // starts with its token stopped. The callback is removed when this coroutine's frame goes.
  std::stop_callback onShutdown(context.stop, [cancel] { cancel->request_stop(); });
  const bool searching = !request.query.search.empty();
  std::shared_ptr<SearchWatch> watch;
  if (searching) {
    // Set before request is copied into the worker's job, so the engine and WatchSearch measure
    // against the same instant.
    request.query.deadline = std::chrono::steady_clock::now() + context_.searchDeadline;
    auto executor = co_await asio::this_coro::executor;
    watch = std::make_shared<SearchWatch>(executor);
    // Spawned on the request's own executor, which is why done can be a plain bool without a lock.
    asio::co_spawn(executor, WatchSearch(cancel, watch, context.peerGone, request.query.deadline),
                   asio::detached);
  }
  // Searches have a pool of their own, so a few long ones cannot take up the threads that ordinary
  // page reads wait for.
  WorkerPool& pool = searching ? context_.searchWorkers : context_.pageWorkers;
  auto read = pool.Run([this, request, cancel] { return readPage(request, cancel->get_token()); });
  PageOutcome outcome = co_await std::move(read);
  if (watch) {
    // Both steps are needed. Cancelling ends a pending wait at once instead of up to 250 ms later,
    // but it cannot call back a wait that has already expired and is queued to resume; done stops
    // that one.
    watch->done = true;
    watch->timer.cancel();
  }

  // A case that has an answer of its own returns it. The cases that break share the plain
  // "notFound" page after the switch.
  switch (outcome.kind) {
    case PageOutcome::kLookupFailed:
      context_.logger->Warnf("Error reading log: %v", outcome.error);
      break;
    case PageOutcome::kNoSource:
      break;
    case PageOutcome::kFetchFailed:
      context_.logger->Warnf("Error reading log: %v", outcome.error);
      break;
    case PageOutcome::kFailed:
      context_.UserLogWarn(context, "Log file '%s' could not be opened: %v",
                           outcome.descriptor.ShortStringForPath(request.file), outcome.error);
      // Kept apart for the page: a refused connection or a time-out may
      // pass, and the page then keeps the log open and offers to retry.
      if (MayPass(outcome.error)) {
        co_return JsonReply(TransientPageJson("notFound", ValidUtf8(outcome.error.Message())),
                            context);
      }
      break;
    case PageOutcome::kNotText:
      context_.UserLogWarn(context, "Log file '%s' does not seem to contain text.",
                           outcome.descriptor.ShortStringForPath(request.file));
      co_return JsonReply(FailedPageJson("binaryFile"), context);
    case PageOutcome::kInvalidExpression: {
      // The user's own typing, not a fault of the log: the answer says why
      // and the page shows it at the search box.
      StringResponse reply = JsonReply(InvalidExpressionJson(outcome.expressionError), context);
      // A 400 with a JSON body, unlike the empty one sent for a malformed request, so the page has
      // a text to show.
      reply.result(http::status::bad_request);
      co_return reply;
    }
    case PageOutcome::kLines: {
      // search is set only for a search that broke off. Plain pages leave here, and so do searches
      // that ran to their end, with or without a match.
      if (!outcome.search) co_return JsonReply(std::move(outcome.json), context);
      // A search that stopped early is a failure, not an empty result: the
      // user log tells why, and the page shows it.
      const std::string where = outcome.descriptor.ShortStringForPath(request.file);
      switch (outcome.search->kind) {
        case engine::SearchOutcome::kCancelled:
          context_.UserLogWarn(context, "Search in log file '%s' was cancelled.", where);
          break;
        case engine::SearchOutcome::kDeadlinePassed: {
          // duration_cast drops fractions, so a deadline of 2.5 seconds would be reported as 2.
          const auto seconds = static_cast<int64_t>(
              std::chrono::duration_cast<std::chrono::seconds>(context_.searchDeadline).count());
          context_.UserLogWarn(
              context,
              "Search in log file '%s' gave up after %d seconds, before the end of the file.",
              where, seconds);
          co_return JsonReply(
              TransientPageJson(
                  "notFound",
                  Format("The search gave up after %d seconds, before the end of the file.",
                         seconds)),
              context);
        }
        default: {
          const Error error = outcome.search->error.value_or(Error("read error"));
          context_.UserLogWarn(context, "Search in log file '%s' failed: %v", where, error);
          if (MayPass(error))
            co_return JsonReply(TransientPageJson("notFound", ValidUtf8(error.Message())), context);
          break;
        }
      }
      break;
    }
  }
  co_return JsonReply(FailedPageJson("notFound"), context);
}

// Runs on a worker thread and may block. It sees no RequestContext: whatever the reply or the user
// log needs is put into the returned PageOutcome, including the descriptor once one is found.
PageOutcome LogHandlers::readPage(const PageRequest& request, std::stop_token cancel) {
  PageOutcome outcome;
  const bool searchAction = request.query.action == engine::Action::kSearchForward ||
                            request.query.action == engine::Action::kSearchBackward;
  // Tested before the source is looked up, so a mistyped expression costs neither a lookup nor a
  // connection. It is tested only for the two search actions.
  if (searchAction && request.query.regex && !request.query.search.empty()) {
    if (std::optional<std::string> why = engine::ExpressionError(request.query.search)) {
      outcome.kind = PageOutcome::kInvalidExpression;
      outcome.expressionError = std::move(*why);
      return outcome;
    }
  }
  Result<std::optional<sources::LogDescriptor>> found = getDescriptor(request.id);
  if (!found) {
    outcome.kind = PageOutcome::kLookupFailed;
    outcome.error = found.error();
    return outcome;
  }
  if (!*found) {
    outcome.kind = PageOutcome::kNoSource;
    return outcome;
  }
  // The descriptor moves into outcome, and the reference below points there. Replacing outcome as
  // a whole further down would change what that reference reads.
  outcome.descriptor = std::move(**found);
  const sources::LogDescriptor& descriptor = outcome.descriptor;
  clearNewFlag(descriptor);

  // Where the page is read from: a file of the source on this machine or
  // on its server, read in place, or the finished download of a remote
  // one. Anything else reads as missing.
  reach::Family& way = context_.reach->Way(descriptor);
  // The requested name is whatever the client sent, so the source has to recognise it before
  // anything is opened. From here on, the path Owned returns is what gets read.
  std::optional<std::string> path = way.Owned(descriptor, request.file);
  if (!path) {
    outcome.kind = PageOutcome::kFailed;
    outcome.error =
        Error(Format("open %s: no such file of this source", request.file), ErrorKind::kNotFound);
    return outcome;
  }
  // For a copy, Owned has only confirmed the remote name. The path to open is known once Prepare
  // reports a finished download.
  if (way.What().read == reach::ReadWay::kFromCopy) {
    Result<reach::Progress> fetched = way.Prepare(descriptor, request.file, false);
    if (!fetched) {
      outcome.kind = PageOutcome::kFetchFailed;
      outcome.error = fetched.error();
      return outcome;
    }
    if (!fetched->done || fetched->failed) {
      // The copy is not there (yet): why, as the download tells it.
      outcome.kind = PageOutcome::kFailed;
      // Tried in order: the download's own error, a general text if it failed without one, and
      // otherwise the ordinary state of a download still running. All three reach the client as
      // kFailed.
      outcome.error = fetched->failed && fetched->error ? *fetched->error
                      : fetched->failed                 ? Error("download failed")
                                        : Error("The log is still being downloaded");
      return outcome;
    }
    // From the name on the remote source to the file of the copy on this machine.
    path = fetched->localPath;
  }

  // Declared before the reader that is built on it, so it is destroyed after it. Swapping the two
  // would leave the reader with a file that is gone.
  std::unique_ptr<engine::VirtualFile> virtualFile = way.File(descriptor, *path);
  // The level rule is chosen by the requested name and not by path, which for a downloaded log
  // names the local copy.
  engine::PageReader handler(*virtualFile, request.query, LevelRuleOf(descriptor, request.file));
  // Only the first page of a file is checked for text (never the user log).
  const engine::PageQuery& query = request.query;
  if (descriptor.id != 0 && query.from == 0 && query.search.empty() &&
      query.action == engine::Action::kForward) {
    Result<bool> isText = handler.IsTextFile();
    if (!isText) {
      outcome.kind = PageOutcome::kFailed;
      outcome.error = isText.error();
      return outcome;
    }
    if (!*isText) {
      outcome.kind = PageOutcome::kNotText;
      return outcome;
    }
  }
  // The token matters for plain pages too: they have no watcher, but shutdown stops them through
  // it.
  Result<engine::LogLines> page = handler.GetLines(cancel);
  if (!page) {
    outcome.kind = PageOutcome::kFailed;
    outcome.error = page.error();
    return outcome;
  }
  outcome.kind = PageOutcome::kLines;
  // Found and not found are both complete results and go out as an ordinary page. Any other ending
  // is kept, so that GetLines does not present a search that broke off as one without matches.
  if (const auto& searched = handler.LastSearch();
      searched && searched->kind != engine::SearchOutcome::kFound &&
      searched->kind != engine::SearchOutcome::kNotFound) {
    outcome.search = *searched;
  }
  // The JSON is built here on the worker, so turning a large page into JSON does not hold up the
  // connection's strand.
  outcome.json = PageJson(*page);
  return outcome;
}

// An unknown source and a failed listing are answered in JSON, and only a failed lookup gives a
// bare 400.
asio::awaitable<Reply> LogHandlers::ListFiles(RequestContext& context) {
  const std::string id = context.FormValue("id");
  const bool refresh = context.FormValue("refresh") == "true";
  auto lookup = context_.workers.Run([this, id] { return getDescriptor(id); });
  Result<std::optional<sources::LogDescriptor>> found = co_await std::move(lookup);
  if (!found) {
    context_.logger->Warnf("Error opening log: %v", found.error());
    co_return EmptyResponse(context, http::status::bad_request);
  }
  if (!*found) {
    context_.UserLogWarn(context, "Unable to list files.");
    co_return JsonReply(ListFilesJson(false, false, "notFound", {}), context);
  }
  const sources::LogDescriptor descriptor = **found;
  auto list = context_.workers.Run(
      [this, descriptor, refresh] { return context_.reach->List(descriptor, refresh); });
  reach::Listing listing = co_await std::move(list);
  std::string reason;
  if (listing.error) {
    context_.logger->Warnf("Error listing log: %v", *listing.error);
    context_.UserLogWarn(context, "Error listing files for '%s': %v", descriptor.ShortString(),
                         *listing.error);
    reason = listing.error->Message();
  }
  // The files are sent whatever the flags say, so a partial list can go out with an error or while
  // listing goes on. A listing still under way without an error gives ok true, ready false and an
  // empty reason.
  co_return JsonReply(ListFilesJson(!listing.error, !listing.listing, reason, listing.files),
                      context);
}

// Replies with the file itself or with an error page, not with JSON. For a log that must be
// downloaded first, the request stays open until the download ends.
asio::awaitable<Reply> LogHandlers::ExportLog(RequestContext& context) {
  const std::string file = context.FormValue("file");
  const std::string id = context.FormValue("id");
  auto lookup = context_.workers.Run([this, id] { return getDescriptor(id); });
  Result<std::optional<sources::LogDescriptor>> found = co_await std::move(lookup);
  if (!found) context_.logger->Warnf("Error exporting log: %v", found.error());
  // The order of the test matters: the optional may be looked into only if the lookup succeeded.
  if (!found || !*found) {
    context_.UserLogWarn(context, "Unable to export file: '%s'", file);
    auto error = context_.assets->ErrorReply(context, http::status::not_found);
    co_return co_await std::move(error);
  }
  const sources::LogDescriptor descriptor = **found;

  // The pointer is used across several waits and inside worker jobs, so the Family it points to
  // has to outlive this request.
  reach::Family* way = &context_.reach->Way(descriptor);
  // Only a file of the source.
  auto own = context_.workers.Run([way, descriptor, file] { return way->Owned(descriptor, file); });
  const std::optional<std::string> owned = co_await std::move(own);
  if (!owned) {
    context_.UserLogWarn(context, "Unable to export file: '%s'", file);
    auto error = context_.assets->ErrorReply(context, http::status::not_found);
    co_return co_await std::move(error);
  }
  if (way->What().exportWay == reach::ExportWay::kInPlace) {
    auto serve = serveFile(context, *owned, file);
    co_return co_await std::move(serve);
  }

  // Downloaded first (files read in place on their server too), then
  // served from the copy.
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  // Asks for the state, serves the file when it is complete, and otherwise sleeps
  // kExportPollPeriod before asking again. Each break leads to the common failure answer below the
  // loop.
  for (;;) {
    auto fetch = context_.workers.Run(
        [way, descriptor, file] { return way->Prepare(descriptor, file, false); });
    Result<reach::Progress> state = co_await std::move(fetch);
    if (!state) {
      context_.logger->Warnf("Error exporting log: %v", state.error());
      break;
    }
    if (state->done && !state->failed) {
      // Read from the copy, but offered to the browser under the name the source uses.
      auto serve = serveFile(context, state->localPath, *owned);
      co_return co_await std::move(serve);
    }
    // Shutdown is looked at once per round, after the state. A download that is complete by then
    // is still served.
    if (state->done || state->failed || context.stop.stop_requested()) break;
    pause.expires_after(kExportPollPeriod);
    boost::system::error_code ec;
    auto wait = pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
  }
  context_.UserLogWarn(context, "Unable to export file: '%s'", file);
  auto error = context_.assets->ErrorReply(context, http::status::not_found);
  co_return co_await std::move(error);
}

// path is what gets read from disk, and name serves only for the Content-Disposition header.
// Handles whole files, byte ranges, conditional requests and HEAD.
asio::awaitable<Reply> LogHandlers::serveFile(RequestContext& context, std::string path,
                                              std::string name) {
  struct Opened {
    std::shared_ptr<engine::LocalVirtualFile> file;
    int64_t size = 0;
    std::optional<int64_t> modified;
  };
  // Opening and measuring can block, so they happen on a worker. Each failure that returns nullopt
  // becomes a 404.
  auto open = context_.workers.Run([path]() -> std::optional<Opened> {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    Opened opened;
    opened.file = std::make_shared<engine::LocalVirtualFile>(path);
    if (!opened.file->OpenFile()) return std::nullopt;
    // The size is fixed here, and the plan and the headers are worked out from it. A log that
    // grows while it is being sent is therefore served only up to this length.
    Result<int64_t> size = opened.file->FileSize();
    if (!size) return std::nullopt;
    opened.size = *size;
    auto written = fs::last_write_time(path, ec);
    // A missing time is no reason to refuse the file: the reply then just lacks Last-Modified.
    if (!ec) {
      // The file clock may count from another epoch than the system clock, so the time is
      // converted before seconds are taken. HTTP dates have no finer unit.
      auto system = std::chrono::file_clock::to_sys(written);
      opened.modified =
          std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
    }
    return opened;
  });
  std::optional<Opened> opened = co_await std::move(open);
  if (!opened) {
    auto error = context_.assets->ErrorReply(context, http::status::not_found);
    co_return co_await std::move(error);
  }

  ContentPlan plan = PlanContent(context.request, opened->size, opened->modified);
  // Generic, because the HEAD reply and the reply with content have different body types.
  auto headers = [&](auto& response) {
    response.keep_alive(context.request.keep_alive());
    response.set(http::field::content_type, "text/plain");
    response.set(http::field::content_disposition, ContentDisposition(name));
    response.set(http::field::accept_ranges, "bytes");
    if (opened->modified) response.set(http::field::last_modified, HttpDate(*opened->modified));
  };
  // A 304 carries no content, so the headers that describe content are left out and only the date
  // is repeated.
  if (plan.kind == ContentPlan::kNotModified) {
    http::response<http::empty_body> response(http::status::not_modified,
                                              context.request.version());
    response.keep_alive(context.request.keep_alive());
    if (opened->modified) response.set(http::field::last_modified, HttpDate(*opened->modified));
    co_return Reply(std::move(response));
  }
  if (plan.kind == ContentPlan::kUnsatisfiable) {
    auto error = context_.assets->ErrorReply(context, http::status::range_not_satisfiable,
                                             Format("bytes */%d", opened->size));
    co_return co_await std::move(error);
  }
  const http::status status =
      plan.kind == ContentPlan::kPartial ? http::status::partial_content : http::status::ok;
  auto setRange = [&](auto& response) {
    if (plan.kind == ContentPlan::kPartial) {
      // Both ends of Content-Range are inclusive, hence the minus one: 50 bytes from offset 100 of
      // a 1000-byte file read "bytes 100-149/1000".
      response.set(http::field::content_range,
                   Format("bytes %d-%d/%d", plan.first, plan.first + plan.count - 1, opened->size));
    }
  };
  if (context.request.method() == http::verb::head) {
    http::response<http::empty_body> response(status, context.request.version());
    headers(response);
    setRange(response);
    // HEAD must announce the length a GET would send. It is set by hand because prepare_payload
    // would work it out from the empty body.
    response.content_length(static_cast<uint64_t>(plan.count));
    co_return Reply(std::move(response));
  }
  http::response<FileRangeBody<engine::LocalVirtualFile>> response(status,
                                                                   context.request.version());
  headers(response);
  setRange(response);
  // The body shares ownership of the open file, which keeps it open while the reply is being sent,
  // after this coroutine has returned.
  response.body() =
      FileRangeBody<engine::LocalVirtualFile>::value_type{opened->file, plan.first, plan.count};
  // Derives the length header from the body, so it has to come after the body is set.
  response.prepare_payload();
  co_return Reply(std::move(response));
}

// Only a known keyword leads to an entry, with a fixed text, so the client cannot put words of its
// own into the user log. Anything else is answered with ok as well and dropped.
asio::awaitable<Reply> LogHandlers::LogError(RequestContext& context) {
  if (context.FormValue("msg") == "tooManyOpenTabs")
    context_.UserLogWarn(context, "Too many open tabs.");
  json::object result;
  result["ok"] = true;
  result["msg"] = "";
  result["cause"] = "";
  co_return JsonReply(result, context);
}

asio::awaitable<Reply> LogHandlers::RefetchLog(RequestContext& context) {
  const std::string file = context.FormValue("file");
  const std::string id = context.FormValue("id");
  auto lookup = context_.workers.Run([this, id] { return getDescriptor(id); });
  Result<std::optional<sources::LogDescriptor>> found = co_await std::move(lookup);
  if (!found) {
    context_.logger->Warnf("Error opening log: %v", found.error());
    co_return EmptyResponse(context, http::status::bad_request);
  }
  if (!*found) {
    context_.UserLogWarn(context, "Unable to open file: '%s'", file);
    co_return JsonReply(LogOpenJson(false, false, "notFound"), context);
  }
  const sources::LogDescriptor descriptor = **found;
  reach::Family* way = &context_.reach->Way(descriptor);
  // Logs read in place have no copy to renew.
  if (way->What().read != reach::ReadWay::kFromCopy)
    co_return JsonReply(LogOpenJson(true, true, ""), context);
  // The result has three layers: an empty optional means the file is not of this source, an error
  // means the refetch could not be started, and a Progress tells how the new download stands.
  auto refetch =
      context_.workers.Run([way, descriptor, file]() -> std::optional<Result<reach::Progress>> {
        if (!way->Owned(descriptor, file)) return std::nullopt;
        return way->Refetch(descriptor, file);
      });
  std::optional<Result<reach::Progress>> started = co_await std::move(refetch);
  if (!started) {
    context_.UserLogWarn(context, "Unable to open file: '%s'", descriptor.ShortStringForPath(file));
    co_return JsonReply(LogOpenJson(false, false, "notFound"), context);
  }
  if (!*started) {
    context_.logger->Warnf("Error opening log: %v", started->error());
    co_return EmptyResponse(context, http::status::bad_request);
  }
  const reach::Progress& state = **started;
  // The same reading of Progress as in OpenLog. Nothing is added to the recent files here.
  json::object answer = LogOpenJson(!state.failed, state.done && !state.failed,
                                    state.failed && state.error ? state.error->Message() : "");
  if (state.failed && state.error && MayPass(*state.error)) MarkTransient(answer, *state.error);
  co_return JsonReply(answer, context);
}

// Lookup and cancel share one worker job. False stands for an unknown source, for a log that is
// not read from a copy, and for a Cancel that reports false; the client sees "notRunning" for all
// three.
asio::awaitable<Reply> LogHandlers::CancelFetch(RequestContext& context) {
  const std::string file = context.FormValue("file");
  const std::string id = context.FormValue("id");
  auto cancel = context_.workers.Run([this, id, file]() -> Result<bool> {
    Result<std::optional<sources::LogDescriptor>> found = getDescriptor(id);
    if (!found) return Fail(found.error());
    if (!*found) return false;
    reach::Family& way = context_.reach->Way(**found);
    if (way.What().read != reach::ReadWay::kFromCopy) return false;
    return way.Cancel(**found, file);
  });
  Result<bool> cancelled = co_await std::move(cancel);
  if (!cancelled) {
    context_.logger->Warnf("Error opening log: %v", cancelled.error());
    co_return EmptyResponse(context, http::status::bad_request);
  }
  json::object result;
  result["ok"] = *cancelled;
  result["msg"] = *cancelled ? "" : "notRunning";
  result["cause"] = "";
  co_return JsonReply(result, context);
}

// Makes all its checks while the exchange is still plain HTTP, since a status code can no longer
// be sent after the upgrade.
asio::awaitable<Reply> LogHandlers::FetchStatus(RequestContext& context) {
  const std::string file = context.FormValue("file");
  const std::string id = context.FormValue("id");
  const bool skipRecentList = context.FormValue("skipRecentList") == "true";
  auto lookup = context_.workers.Run([this, id] { return getDescriptor(id); });
  Result<std::optional<sources::LogDescriptor>> found = co_await std::move(lookup);
  if (!found) co_return EmptyResponse(context, http::status::bad_request);
  if (!*found) co_return EmptyResponse(context, http::status::not_found);
  sources::LogDescriptor descriptor = **found;
  // A file on this machine has no download to follow, nor has a file that
  // is not the source's.
  reach::Family* way = &context_.reach->Way(descriptor);
  // A source read in place on its server passes this test, because an export of such a log
  // downloads it and that can be followed too.
  if (way->What().read == reach::ReadWay::kOnThisMachine)
    co_return EmptyResponse(context, http::status::not_found);
  auto own = context_.workers.Run(
      [way, descriptor, file] { return way->Owned(descriptor, file).has_value(); });
  if (!co_await std::move(own)) co_return EmptyResponse(context, http::status::not_found);
  // Browsers do not hold WebSocket connections to the same-origin rule, so the request's origin
  // has to be checked here.
  if (!UpgradeOriginAllowed(context.request))
    co_return EmptyResponse(context, http::status::forbidden);
  auto executor = co_await asio::this_coro::executor;
  // Open gives no slot when the session may not have another socket, and that is answered with
  // 429. The slot travels on into the socket's coroutine, which holds it until it ends.
  std::shared_ptr<SessionSockets::Slot> slot =
      context_.sessionSockets.Open(context.sessionId, executor);
  if (!slot) co_return EmptyResponse(context, http::status::too_many_requests);
  const std::optional<std::string> recentFile =
      skipRecentList ? std::nullopt : std::optional<std::string>(file);
  // Called after this handler has returned, so it captures copies and pointers and nothing that
  // refers to the handler's frame.
  co_return Reply::Upgrade([this, way, descriptor, file, recentFile, slot](
                               beast::tcp_stream& stream, Request request) {
    return fetchStatusSocket(stream, std::move(request), *way, descriptor, file, recentFile, slot);
  });
}

// One timer serves two schedules, the status and the ping, and can also be woken early. Each round
// works out what is due, and the loop ends when the client leaves, the session ends, a send fails,
// the server shuts down or the download is done.
asio::awaitable<void> LogHandlers::fetchStatusSocket(beast::tcp_stream& stream, Request request,
                                                     reach::Family& way,
                                                     sources::LogDescriptor descriptor,
                                                     std::string file,
                                                     std::optional<std::string> recentFile,
                                                     std::shared_ptr<SessionSockets::Slot> slot) {
  auto socket = std::make_shared<LogSocket>(stream);
  auto accept = socket->Accept(std::move(request));
  // Nothing has been registered yet, so there is nothing to undo on this way out.
  if (!co_await std::move(accept)) co_return;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer tick(executor);
  // What the client sends is discarded. Cancelling the timer wakes the loop at once, so it sees
  // PeerClosed without waiting for the next tick. The callback refers to a local of this coroutine
  // and must not run after it has ended.
  socket->StartDiscardingReads([&tick] { tick.cancel(); });
  // Lets the holder of the slot wake the loop early. The timer is a local, so the pointer has to
  // be withdrawn before this coroutine ends.
  slot->SetTimer(&tick);

  // Due immediately, so the client gets a first status without delay, while the first ping waits a
  // full interval.
  auto nextStatus = std::chrono::steady_clock::now();
  auto nextPing = nextStatus + LogSocket::kPingInterval;
  while (!socket->PeerClosed()) {
    tick.expires_at(std::min(nextStatus, nextPing));
    boost::system::error_code ec;
    auto wait = tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    if (socket->PeerClosed() || context_.shuttingDown.load()) break;
    const auto now = std::chrono::steady_clock::now();
    // At every ping, and at once when woken: the session may have ended.
    if (slot->TakeWake() || now >= nextPing) {
      auto live = SocketSessionLive(context_, slot->SessionId());
      if (!co_await std::move(live)) {
        auto close = socket->CloseSessionEnded();
        co_await std::move(close);
        break;
      }
    }
    if (now >= nextPing) {
      nextPing = now + LogSocket::kPingInterval;
      auto ping = socket->Ping();
      if (!co_await std::move(ping)) {
        auto close = socket->CloseBare();
        co_await std::move(close);
        break;
      }
    }
    // Woken early or only for a ping. With a status due at 1.0 s and a wake at 0.4 s, the session
    // is checked, and the timer is then set for 1.0 s again.
    if (now < nextStatus) continue;
    // Counted from now and not from the previous due time, so a slow round is not followed by a
    // burst of messages to catch up.
    nextStatus = now + kStatusPeriod;
    auto fetch = context_.workers.Run(
        [&way, descriptor, file] { return way.Prepare(descriptor, file, false); });
    Result<reach::Progress> state = co_await std::move(fetch);
    if (!state) {
      context_.logger->Warnf("Error status remote fetch: %v", state.error());
      auto close = socket->CloseBare();
      co_await std::move(close);
      break;
    }
    // A download of a file again (refetchLog) is what the socket follows
    // while there is one; the copy read meanwhile is the first.
    auto pendingState =
        context_.workers.Run([&way, descriptor, file] { return way.Pending(descriptor, file); });
    std::optional<reach::Progress> pending = co_await std::move(pendingState);
    const reach::Progress& shown = pending ? *pending : *state;
    json::object status;
    status["ok"] = !shown.failed;
    // Stays false while a repeated download is pending, even if the first copy is complete and
    // readable.
    status["ready"] = !pending && state->done && !state->failed;
    status["reason"] = "";
    status["size"] = shown.totalSize;
    status["fetched"] = shown.currentSize;
    // The total may be zero, and then the percentage is 0 instead of a division by zero. With 512
    // of 2048 bytes fetched it is 25.0.
    status["percent"] = shown.totalSize > 0 ? static_cast<double>(shown.currentSize) /
                                                  static_cast<double>(shown.totalSize) * 100.0
                                            : 0.0;
    if (shown.failed && shown.error) {
      status["cause"] = ValidUtf8(shown.error->Message());
      status["transient"] = MayPass(*shown.error);
    }
    auto send = socket->SendText(std::make_shared<const std::string>(EncodeJson(status)));
    if (!co_await std::move(send)) break;
    // Tested after the send, so the client has the final state before the socket closes. A failed
    // download ends here too but is not recorded as a recent file.
    if (shown.done) {
      if (!shown.failed && recentFile) {
        asio::post(context_.workers.Executor(),
                   [this, descriptor, file = *recentFile] { AddToRecentFiles(descriptor, file); });
      }
      auto close = socket->closeWS();
      co_await std::move(close);
      break;
    }
  }
  // Withdrawn while tick still exists; a wake arriving later would otherwise reach a destroyed
  // timer.
  slot->SetTimer(nullptr);
  auto finish = socket->Finish();
  co_await std::move(finish);
}

// Does blocking store work, so its callers post it to the worker pool and do not wait for it.
void LogHandlers::AddToRecentFiles(const sources::LogDescriptor& descriptor,
                                   const std::string& path) {
  users::UserManager* userManager = context_.userManager;
  // Without a user manager there is nowhere to store the list, and the user log itself is not kept
  // as a recent file.
  if (userManager == nullptr || descriptor.id == context_.userLog.id) return;
  // Read and written in one transaction: of two files opened at once,
  // neither is lost.
  const encoding::Time now = encoding::Time::Now();
  // The change is given as a function from the present list to the new one. It captures locals by
  // reference, so it has to run before ChangeRecentFiles returns.
  auto stored = userManager->ChangeRecentFiles([&](std::vector<users::RecentFile> files) {
    return users::AddRecentFile(std::move(files), descriptor, path, now);
  });
  // The open was answered already: the failure can only be logged.
  if (!stored) context_.logger->Warnf("Error storing recent files: %v", stored.error());
}

}  // namespace tarnwick::server
