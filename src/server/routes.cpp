// The route table: every path the server answers, in matching order (the
// first route whose path and method match wins), with its methods, its
// access wrapper and its handler. Read it top to bottom.
#include "server/admin_server.h"

namespace tarnwick::server {

namespace {

enum class Access {
  kStatic,  // no wrapper at all: the error page needs its style sheets and images
  kOpen,  // no wrapper
  kPage,  // auth: a visitor without a session goes to the login page
  kRest,  // authRest: a caller without a session gets 401
};

}  // namespace

void AdminServer::initializeWebHandlers() {
  auto op = [this](asio::awaitable<Reply> (AdminServer::*member)(RequestContext&)) -> Handler {
    return [this, member](RequestContext& context) { return (this->*member)(context); };
  };
  const Handler staticFiles = [this](RequestContext& context) { return serveStatic(context); };

  using enum Match;
  using enum Access;
  const std::vector<http::verb> kGet = {http::verb::get};
  const std::vector<http::verb> kPost = {http::verb::post};
  const std::vector<http::verb> kGetPost = {http::verb::get, http::verb::post};
  const std::vector<http::verb> kAny = {};

  struct Row {
    std::string path;
    Match match;
    std::vector<http::verb> methods;
    Access access;
    Handler handler;
  };
  // "/tarnwick/js/res.js" stands before "/tarnwick/js/" so that the
  // generated script wins over any file of that name. The developer route
  // "/test" is not built.
  const Row table[] = {
      {"/",                               kExact,  kGet,     kOpen,   op(&AdminServer::HomeHandler)},
      {"/tarnwick/js/res.js",             kExact,  kGet,     kPage,   op(&AdminServer::ResourcesJSHandler)},
      {"/tarnwick/css/",                  kPrefix, kAny,     kStatic, staticFiles},
      {"/tarnwick/webfonts/",             kPrefix, kAny,     kStatic, staticFiles},
      {"/tarnwick/images/",               kPrefix, kAny,     kStatic, staticFiles},
      {"/tarnwick/js/",                   kPrefix, kAny,     kStatic, staticFiles},
      {"/tarnwick/login",                 kExact,  kGetPost, kOpen,   op(&AdminServer::LoginHandler)},
      {"/tarnwick/logout",                kExact,  kGet,     kOpen,   op(&AdminServer::LogoutHandler)},
      {"/tarnwick/help",                  kExact,  kGet,     kPage,   op(&AdminServer::HelpHandler)},
      {"/tarnwick",                       kExact,  kGet,     kPage,   op(&AdminServer::DashboardHandler)},
      {"/tarnwick/",                      kExact,  kGet,     kPage,   op(&AdminServer::DashboardRedirectHandler)},
      {"/tarnwick/rest/openLog",          kExact,  kGet,     kRest,   op(&AdminServer::OpenLogHandler)},
      {"/tarnwick/rest/getLines",         kExact,  kPost,    kRest,   op(&AdminServer::GetLogLinesHandler)},
      {"/tarnwick/rest/tail",             kExact,  kGet,     kRest,   op(&AdminServer::FollowLogLinesHandler)},
      {"/tarnwick/rest/fetchStatus",      kExact,  kGet,     kRest,   op(&AdminServer::FetchLogStatusHandler)},
      {"/tarnwick/rest/listFiles",        kExact,  kPost,    kRest,   op(&AdminServer::ListFilesHandler)},
      {"/tarnwick/rest/exportLog",        kExact,  kGet,     kRest,   op(&AdminServer::ExportLogHandler)},
      {"/tarnwick/rest/settings",         kExact,  kGet,     kRest,   op(&AdminServer::GetSettingsHandler)},
      {"/tarnwick/rest/settings",         kExact,  kPost,    kRest,   op(&AdminServer::SetSettingsHandler)},
      {"/tarnwick/rest/preferences",      kExact,  kPost,    kRest,   op(&AdminServer::SetPreferencesHandler)},
      {"/tarnwick/rest/clearRecentFiles", kExact,  kPost,    kRest,   op(&AdminServer::ClearRecentFiles)},
      {"/tarnwick/rest/logError",         kExact,  kPost,    kRest,   op(&AdminServer::LogErrorFiles)},
      {"/tarnwick/rest/files",            kExact,  kPost,    kRest,   op(&AdminServer::GetFilesHandler)},
  };

  for (const Row& row : table) {
    Handler handler = row.handler;
    if (row.access == kPage) handler = auth(std::move(handler));
    if (row.access == kRest) handler = authRest(std::move(handler));
    // Before a password is set only this machine gets in; the check comes
    // first, so a refused caller learns nothing from the wrappers.
    if (row.access != kStatic) handler = localUntilPassword(std::move(handler), row.access == kRest);
    router_.Add(Route{row.path, row.match, row.methods, std::move(handler)});
  }
}

// The access wrappers auth, authRest and localUntilPassword live in auth.cpp.

asio::awaitable<Reply> AdminServer::serveStatic(RequestContext& context) {
  // "/tarnwick/css/x.css" is "css/x.css" below the web folder, and
  // "/css/x.css" in the bundle.
  auto relative = StaticRelativePath(context.path, "/tarnwick/");
  if (!relative) {
    auto error = errorHandler(context, http::status::bad_request);
    co_return co_await std::move(error);
  }
  const FileSource* source = staticFiles_.get();
  std::string relPath = *relative;
  auto read = workers_.Run([source, relPath] { return source->Read(relPath); });
  Result<StaticFile> file = co_await std::move(read);
  if (!file) {
    auto error = errorHandler(context, http::status::not_found);
    co_return co_await std::move(error);
  }
  StaticAnswer answer = AnswerStaticFile(context.request, *file, relPath);
  if (!answer.reply) {
    auto error = errorHandler(context, answer.errorStatus, answer.contentRange);
    co_return co_await std::move(error);
  }
  co_return std::move(*answer.reply);
}

}  // namespace tarnwick::server
