// The route table: every path the server answers, in matching order (the
// first route whose path and method match wins), with its methods, its
// access rules (router.h, applied by access.h) and its handler. Read it top
// to bottom.
#include "server/server.h"

namespace tarnwick::server {

Result<Router> Server::routeTable() {
  auto on = [](auto* group, asio::awaitable<Reply> (
                                std::remove_pointer_t<decltype(group)>::*member)(RequestContext&)) {
    return Handler([group, member](RequestContext& context) { return (group->*member)(context); });
  };
  const Handler staticFiles = on(&pages_, &PageHandlers::Static);

  using enum Match;
  const std::vector<http::verb> kGet = {http::verb::get};
  const std::vector<http::verb> kPost = {http::verb::post};
  const std::vector<http::verb> kAny = {};
  // Static: anyone; open: anyone (this machine only, with the setup
  // session, until a password is set); setup: the page that takes the
  // setup token (this machine only, until a password is set); page and REST: a logged-in browser.
  // Same origin: a call that changes state, from our own pages only. JSON: the body must be JSON.
  const RouteRules kStaticAny{RouteAccess::kStatic, RouteOrigin::kAny, RouteBody::kAny};
  const RouteRules kOpenAny{RouteAccess::kOpen, RouteOrigin::kAny, RouteBody::kAny};
  const RouteRules kOpenSameOrigin{RouteAccess::kOpen, RouteOrigin::kSameOrigin, RouteBody::kAny};
  const RouteRules kSetupAny{RouteAccess::kSetup, RouteOrigin::kAny, RouteBody::kAny};
  const RouteRules kSetupSameOrigin{RouteAccess::kSetup, RouteOrigin::kSameOrigin, RouteBody::kAny};
  const RouteRules kPageAny{RouteAccess::kPage, RouteOrigin::kAny, RouteBody::kAny};
  const RouteRules kPageNotIncluded{RouteAccess::kPage, RouteOrigin::kNotIncludedElsewhere,
                                    RouteBody::kAny};
  const RouteRules kRestAny{RouteAccess::kRest, RouteOrigin::kAny, RouteBody::kAny};
  const RouteRules kRestSameOrigin{RouteAccess::kRest, RouteOrigin::kSameOrigin, RouteBody::kAny};
  const RouteRules kRestSameOriginJson{RouteAccess::kRest, RouteOrigin::kSameOrigin,
                                       RouteBody::kJson};

  // "/tarnwick/js/res.js" stands before "/tarnwick/js/" so that the
  // generated script wins over any file of that name; it tells the host
  // name and the recent files, so no other site's page may include it.
  // Opening a log and logging out are the GETs that change state (the
  // recent files, the session).
  const Route table[] = {
      {"/", kExact, kGet, kOpenAny, on(&pages_, &PageHandlers::Home)},
      {"/tarnwick/js/res.js", kExact, kGet, kPageNotIncluded,
       on(&pages_, &PageHandlers::ResourcesJs)},
      {"/tarnwick/css/", kPrefix, kAny, kStaticAny, staticFiles},
      {"/tarnwick/webfonts/", kPrefix, kAny, kStaticAny, staticFiles},
      {"/tarnwick/images/", kPrefix, kAny, kStaticAny, staticFiles},
      {"/tarnwick/js/", kPrefix, kAny, kStaticAny, staticFiles},
      {"/tarnwick/login", kExact, kGet, kOpenAny, on(&login_, &LoginHandlers::Login)},
      {"/tarnwick/login", kExact, kPost, kOpenSameOrigin, on(&login_, &LoginHandlers::Login)},
      {"/tarnwick/setup", kExact, kGet, kSetupAny, on(&setup_, &SetupHandlers::Setup)},
      {"/tarnwick/setup", kExact, kPost, kSetupSameOrigin, on(&setup_, &SetupHandlers::Setup)},
      {"/tarnwick/logout", kExact, kGet, kOpenSameOrigin, on(&login_, &LoginHandlers::Logout)},
      {"/tarnwick/help", kExact, kGet, kPageAny, on(&pages_, &PageHandlers::Help)},
      {"/tarnwick", kExact, kGet, kPageAny, on(&pages_, &PageHandlers::Dashboard)},
      {"/tarnwick/", kExact, kGet, kPageAny, on(&pages_, &PageHandlers::DashboardRedirect)},
      {"/tarnwick/rest/openLog", kExact, kGet, kRestSameOrigin, on(&logs_, &LogHandlers::OpenLog)},
      {"/tarnwick/rest/getLines", kExact, kPost, kRestSameOrigin,
       on(&logs_, &LogHandlers::GetLines)},
      {"/tarnwick/rest/tail", kExact, kGet, kRestAny, on(&logs_, &LogHandlers::Follow)},
      {"/tarnwick/rest/fetchStatus", kExact, kGet, kRestAny, on(&logs_, &LogHandlers::FetchStatus)},
      {"/tarnwick/rest/refetchLog", kExact, kPost, kRestSameOrigin,
       on(&logs_, &LogHandlers::RefetchLog)},
      {"/tarnwick/rest/cancelFetch", kExact, kPost, kRestSameOrigin,
       on(&logs_, &LogHandlers::CancelFetch)},
      {"/tarnwick/rest/listFiles", kExact, kPost, kRestSameOrigin,
       on(&logs_, &LogHandlers::ListFiles)},
      {"/tarnwick/rest/exportLog", kExact, kGet, kRestAny, on(&logs_, &LogHandlers::ExportLog)},
      {"/tarnwick/rest/settings", kExact, kGet, kRestAny,
       on(&settings_, &SettingsHandlers::GetSettings)},
      {"/tarnwick/rest/settings", kExact, kPost, kRestSameOriginJson,
       on(&settings_, &SettingsHandlers::SetSettings)},
      {"/tarnwick/rest/preferences", kExact, kPost, kRestSameOriginJson,
       on(&settings_, &SettingsHandlers::SetPreferences)},
      {"/tarnwick/rest/clearRecentFiles", kExact, kPost, kRestSameOrigin,
       on(&settings_, &SettingsHandlers::ClearRecentFiles)},
      {"/tarnwick/rest/logError", kExact, kPost, kRestSameOrigin,
       on(&logs_, &LogHandlers::LogError)},
      {"/tarnwick/rest/files", kExact, kPost, kRestSameOriginJson, on(&logs_, &LogHandlers::Files)},
  };

  Router router;
  for (const Route& row : table) {
    Route route = row;
    route.handler = access_->Wrap(row.rules, row.handler);
    if (Result<void> added = router.Add(std::move(route)); !added) return Fail(added.error());
  }
  return router;
}

}  // namespace tarnwick::server
