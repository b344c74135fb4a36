/*
 * Answers browser requests for pages with coroutines that end in a redirect, a filled template, a
 * static file or an error page. The template handlers gather a TemplateData map from the shared
 * context_ and the per-request context, then PageReply fills the named file with it. Blocking
 * reads, of the data file in ResourcesJs and of the assets in Static, run on context_.workers
 * while the coroutine waits. The handlers hold nothing but a reference to the ServerContext, which
 * must outlive them.
 */
#include "server/api/page_handlers.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <filesystem>

#include "server/api/settings_json.h"
#include "server/http/replies.h"
#include "server/http/web_assets.h"
#include "settings/settings.h"
#include "sources/log_id.h"
#include "users/user_manager.h"

namespace tarnwick::server {

asio::awaitable<Reply> PageHandlers::Home(RequestContext& context) {
  // Only the exact root redirects; for another path that reaches this handler, such as "/foo", the
  // answer is 404.
  if (context.path != "/") {
    auto error = context_.assets->ErrorReply(context, http::status::not_found);
    co_return co_await std::move(error);
  }
  co_return RedirectReply(context, "/tarnwick");
}

asio::awaitable<Reply> PageHandlers::DashboardRedirect(RequestContext& context) {
  co_return RedirectReply(context, "/tarnwick");
}

asio::awaitable<Reply> PageHandlers::Dashboard(RequestContext& context) {
  // Also guards the user access below: the name is read only when a user exists and has a
  // password, otherwise Username is the empty string.
  bool loginEnabled = context.user && context.user->hasPassword;
  TemplateData data = {
      {"JSBuild", context_.version},
      {"RelPath", WebAssets::RelPathFor(context.path)},
      {"Hostname", context_.hostname},
      {"OS", context_.os},
      {"Username", loginEnabled ? context.user->name : std::string()},
      {"LoginEnabled", loginEnabled},
      {"IpAddressPort", context_.ipAddressPort},
  };
  auto page = context_.assets->PageReply("dashboard.html", std::move(data), "", context);
  co_return co_await std::move(page);
}

asio::awaitable<Reply> PageHandlers::Help(RequestContext& context) {
  std::error_code ignored;
  // The overload taking an error code does not throw on a filesystem error; it gives an empty
  // path, and the page then shows an empty DataPath.
  TemplateData data = {{"DataPath", std::filesystem::absolute(context_.dataPath, ignored).string()},
                       {"Version", context_.versionStr}};
  auto page = context_.assets->PageReply("help.html", std::move(data), "", context);
  co_return co_await std::move(page);
}

asio::awaitable<Reply> PageHandlers::ResourcesJs(RequestContext& context) {
  std::string p = context.FormValue("p");
  // Keys in sorted order, as the dashboard script expects them.
  boost::json::object curr;
  curr["hostname"] = context_.hostname;
  curr["p"] = p;
  // The page size and the preferences are data-file reads: on the worker
  // pool, together.
  struct Stored {
    int32_t pageSize = settings::kDefaultPageSize;
    // The default is a successful result holding no preferences, which is what remains when there
    // is no user manager.
    Result<std::optional<StartupPreferences>> preferences = std::optional<StartupPreferences>();
  };
  settings::Settings* settingsStore = context_.settings;
  users::UserManager* userManager = context_.userManager;
  // The lambda captures plain pointers and returns Stored by value, so the pool thread touches
  // neither curr nor the request.
  auto read = context_.workers.Run([settingsStore, userManager] {
    Stored stored;
    if (settingsStore != nullptr)
      stored.pageSize = settingsStore->Int(settings::kPageSize, settings::kDefaultPageSize);
    if (userManager != nullptr) stored.preferences = ReadStartupPreferences(*userManager);
    return stored;
  });
  Stored stored = co_await std::move(read);
  // The page size is read whatever p is, but sent only for these two values.
  if (p == "lics" || p == "reqs") curr["pageSize"] = stored.pageSize;
  // Two levels to check: the read may have failed, or succeeded with nothing stored. Either way
  // "pref" and "recentFiles" are both left out and the script is still served.
  if (stored.preferences && stored.preferences->has_value()) {
    const StartupPreferences& pref = **stored.preferences;
    boost::json::object prefJson;
    prefJson["colorLines"] = pref.colorLines;
    prefJson["viewMode"] = pref.viewMode;
    curr["pref"] = std::move(prefJson);
    boost::json::array recent;
    for (const StartupRecentFile& file : pref.recentFiles) {
      boost::json::object entry;
      // Id 0 goes out as an empty string, not as a hash.
      entry["id"] = file.id == 0 ? std::string() : sources::HashId(file.id);
      entry["path"] = file.path;
      entry["time"] = file.time;
      recent.push_back(std::move(entry));
    }
    curr["recentFiles"] = std::move(recent);
  }
  std::string escaped = EncodeJson(curr);
  TemplateData data = {{"Curr", TemplateValue::Trusted(std::move(escaped))},
                       {"Client", TemplateValue::Trusted(EncodeJson(ClientFactsJson()))}};
  auto page = context_.assets->PageReply("internal/tarnwick.res.js", std::move(data),
                                         "application/javascript", context);
  co_return co_await std::move(page);
}

asio::awaitable<Reply> PageHandlers::Static(RequestContext& context) {
  // "/tarnwick/css/x.css" is "css/x.css" below the web folder, and
  // "/css/x.css" in the bundle.
  auto relative = StaticRelativePath(context.path, "/tarnwick/");
  if (!relative) {
    auto error = context_.assets->ErrorReply(context, http::status::bad_request);
    co_return co_await std::move(error);
  }
  const FileSource* source = &context_.assets->Files();
  std::string relPath = *relative;
  // relPath is captured by copy, while source is a bare pointer, so the assets must outlive the
  // read.
  auto read = context_.workers.Run([source, relPath] { return source->Read(relPath); });
  Result<StaticFile> file = co_await std::move(read);
  // Any read failure becomes a 404, whatever its cause.
  if (!file) {
    auto error = context_.assets->ErrorReply(context, http::status::not_found);
    co_return co_await std::move(error);
  }
  StaticAnswer answer = AnswerStaticFile(context.request, *file, relPath);
  // Without a reply, the answer carries the status to send and a content range, and both go to the
  // error page.
  if (!answer.reply) {
    auto error = context_.assets->ErrorReply(context, answer.errorStatus, answer.contentRange);
    co_return co_await std::move(error);
  }
  co_return std::move(*answer.reply);
}

}  // namespace tarnwick::server
