// The pages: templates in both modes, the page handlers and the start-up
// script.
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/admin_server.h"
#include "server/auth_util.h"
#include "sources/log_id.h"

namespace tarnwick::server {

namespace {

// The last element of a template's path: its name for the engine.
std::string TemplateName(const std::string& path) {
  // The engine's name drops the folder: "internal/tarnwick.res.js" gives "tarnwick.res.js", and a
  // name without a slash stays whole.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Blocks, so servePageExDev calls it on the worker pool. A file that cannot be opened is reported
// as kNotFound, whatever the cause; an empty file gives an empty string.
Result<std::string> ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Format("open %s: cannot read", path), ErrorKind::kNotFound);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return Fail(Format("read %s: failed", path));
  return buffer.str();
}

StringResponse Redirect(const RequestContext& context, std::string_view location) {
  StringResponse response(http::status::found, context.request.version());
  response.keep_alive(context.request.keep_alive());
  response.set(http::field::location, location);
  // Comes last because it derives the Content-Length, here 0, from the finished response.
  response.prepare_payload();
  return response;
}

}  // namespace

// Builds a relative link from a page up to the root and down into tarnwick/. The first slash takes
// no step up: "/tarnwick" gives "tarnwick/", while "/tarnwick/a/b" has three slashes and gives
// "../../tarnwick/". With no slash at all the loop does not run.
std::string AdminServer::relPathFor(const std::string& path) {
  int slashes = static_cast<int>(std::count(path.begin(), path.end(), '/'));
  std::string relPath;
  for (int i = 0; i < slashes - 1; ++i) relPath += "../";
  return relPath + "tarnwick/";
}

// Fills tmpl_ under the full names that renderPage looks up, so it must run before pages are
// rendered outside dev mode. A template that fails is logged by parseTemplate and left out; the
// others still load, and a later request for the absent one gets an error.
void AdminServer::initTemplates() {
  for (const char* name : {"internal/tarnwick.res.js", "dashboard.html", "error.html", "help.html", "login.html"}) {
    auto parsed = parseTemplate(name);
    if (parsed) tmpl_.emplace(name, std::move(*parsed));
  }
}

Result<HtmlTemplate> AdminServer::parseTemplate(const std::string& name) {
  // Embedded files are looked up with a leading slash. Having no embedded file system counts as a
  // missing file.
  const AssetFile* file = embeddedFS_ ? embeddedFS_->Find("/" + name) : nullptr;
  if (file == nullptr) {
    Error error = Errorf("open %s: file does not exist", name);
    logger_->Errorf("Could not read static file '%s': %v", name, error);
    return Fail(error);
  }
  auto parsed = HtmlTemplate::Parse(TemplateName(name), file->data);
  if (!parsed) {
    logger_->Errorf("Error in template '%s': %v", name, parsed.error());
    return Fail(parsed.error());
  }
  return parsed;
}

// Reads and parses the template anew on each call, so an edit under webStaticPath_ shows on the
// next request. The name and data are taken by value because the coroutine still needs them after
// it suspends for the read.
asio::awaitable<Result<std::string>> AdminServer::servePageExDev(std::string name, TemplateData data) {
  std::string path = webStaticPath_ + "/" + name;
  auto read = workers_.Run([path] { return ReadTextFile(path); });
  Result<std::string> text = co_await std::move(read);
  if (!text) {
    logger_->Errorf("Error reading template %s: %v", name, text.error());
    co_return Fail(text.error());
  }
  auto parsed = HtmlTemplate::Parse(TemplateName(name), *text);
  if (!parsed) {
    logger_->Errorf("Error reading template %s: %v", name, parsed.error());
    co_return Fail(parsed.error());
  }
  auto page = parsed->Execute(data);
  if (!page) logger_->Errorf("Error executing template %s: %v", name, page.error());
  co_return page;
}

// Chooses between the file on disk and the template parsed earlier. Errors are logged on both
// ways, so the caller need not log them again.
asio::awaitable<Result<std::string>> AdminServer::renderPage(std::string name, TemplateData data) {
  if (devMode_) {
    auto dev = servePageExDev(name, data);
    co_return co_await std::move(dev);
  }
  auto it = tmpl_.find(name);
  if (it == tmpl_.end()) {
    logger_->Errorf("Error template not found: %s", name);
    co_return Fail(Format("template not found: %s", name));
  }
  auto page = it->second.Execute(data);
  if (!page) logger_->Errorf("Error executing template %s: %v", name, page.error());
  co_return page;
}

// Renders the whole page before it builds a response, so a failure yields a 500 from errorHandler
// and not half a page. The context is held by reference and must outlive the coroutine.
asio::awaitable<Reply> AdminServer::servePageEx(std::string name, TemplateData data, std::string contentType,
                                                RequestContext& context, http::status status) {
  auto render = renderPage(name, data);
  Result<std::string> page = co_await std::move(render);
  if (!page) {
    auto error = errorHandler(context, http::status::internal_server_error);
    co_return co_await std::move(error);
  }
  StringResponse response(status, context.request.version());
  response.keep_alive(context.request.keep_alive());
  // A given type wins; otherwise .html names get text/html, and other names go out with no
  // Content-Type set here.
  if (!contentType.empty()) {
    response.set(http::field::content_type, contentType);
  } else if (name.ends_with(".html")) {
    // What a browser would sniff from the page anyway.
    response.set(http::field::content_type, "text/html; charset=utf-8");
  }
  response.body() = std::move(*page);
  response.prepare_payload();
  co_return Reply(std::move(response));
}

asio::awaitable<Reply> AdminServer::HomeHandler(RequestContext& context) {
  if (context.path != "/") {
    auto error = errorHandler(context, http::status::not_found);
    co_return co_await std::move(error);
  }
  co_return Reply(Redirect(context, "/tarnwick"));
}

asio::awaitable<Reply> AdminServer::DashboardRedirectHandler(RequestContext& context) {
  co_return Reply(Redirect(context, "/tarnwick"));
}

asio::awaitable<Reply> AdminServer::DashboardHandler(RequestContext& context) {
  // A user without a password is shown like no user at all: LoginEnabled is false and Username
  // empty.
  bool loginEnabled = context.user && context.user->hasPassword;
  TemplateData data = {
      {"JSBuild", version_},
      {"RelPath", relPathFor(context.path)},
      {"Hostname", hostname_},
      {"OS", os_},
      {"Username", loginEnabled ? context.user->name : std::string()},
      {"LoginEnabled", loginEnabled},
      {"IpAddressPort", ipAddressPort_},
  };
  auto page = servePageEx("dashboard.html", std::move(data), "", context);
  co_return co_await std::move(page);
}

asio::awaitable<Reply> AdminServer::HelpHandler(RequestContext& context) {
  std::error_code ignored;
  TemplateData data = {{"DataPath", std::filesystem::absolute(dataPath_, ignored).string()}, {"Version", versionStr_}};
  auto page = servePageEx("help.html", std::move(data), "", context);
  co_return co_await std::move(page);
}

asio::awaitable<Reply> AdminServer::ResourcesJSHandler(RequestContext& context) {
  // The script tells the host name and the recent files: another site's
  // page must not include it (while no account exists nothing else stops
  // it). Browsers say where a script include comes from.
  if (FetchedByAnotherSite(context.request)) co_return EmptyResponse(context, http::status::forbidden);
  std::string p = context.FormValue("p");
  // Keys in sorted order, as the dashboard script expects them.
  boost::json::object curr;
  curr["hostname"] = Hostname();
  curr["p"] = p;
  // Without a pageSize hook the size falls back to 10; for other values of p the key is left out.
  if (p == "lics" || p == "reqs") curr["pageSize"] = pages_.pageSize ? pages_.pageSize() : 10;
  if (pages_.preferences) {
    // The job calls its own copy of the hook on the worker pool, so a slow read does not hold up
    // this coroutine's thread.
    auto hook = pages_.preferences;
    auto read = workers_.Run([hook] { return hook(); });
    Result<std::optional<StartupPreferences>> preferences = co_await std::move(read);
    // A failed read and an empty result look alike to the client: the script still goes out,
    // without pref and recentFiles.
    if (preferences && preferences->has_value()) {
      const StartupPreferences& pref = **preferences;
      boost::json::object prefJson;
      prefJson["colorLines"] = pref.colorLines;
      prefJson["viewMode"] = pref.viewMode;
      curr["pref"] = std::move(prefJson);
      boost::json::array recent;
      for (const StartupRecentFile& file : pref.recentFiles) {
        boost::json::object entry;
        // Id 0 is written as an empty string and not hashed.
        entry["id"] = file.id == 0 ? std::string() : sources::HashId(file.id);
        entry["path"] = file.path;
        entry["time"] = file.time;
        recent.push_back(std::move(entry));
      }
      curr["recentFiles"] = std::move(recent);
    }
  }
  // EncodeJson has already escaped "<", ">" and "&", so the JSON goes to the template as one ready
  // value.
  std::string escaped = EncodeJson(curr);
  TemplateData data = {{"Curr", TemplateValue::Trusted(std::move(escaped))}};
  auto page = servePageEx("internal/tarnwick.res.js", std::move(data), "application/javascript", context);
  co_return co_await std::move(page);
}

}  // namespace tarnwick::server
