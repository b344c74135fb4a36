/*
 * Renders the HTML templates into replies, builds the error pages, and sets up the source of
 * static files. New settles the mode: development mode reads files and templates from the web
 * folder at each use, while otherwise the bundle is opened and its templates are parsed once into
 * templates_. PageReply gets its text from Render, which branches on the mode; a failed render
 * goes on to ErrorReply and from there to ErrorPageReply. That last step calls Render directly and
 * does not return to PageReply, which ends the chain.
 */
#include "server/http/web_assets.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/format.h"

namespace tarnwick::server {

namespace {

// The templates of the bundle, parsed once.
constexpr const char* kTemplates[] = {"internal/tarnwick.res.js",
                                      "dashboard.html",
                                      "error.html",
                                      "help.html",
                                      "login.html",
                                      "setup.html"};

// The last element of a template's path: its name for the engine.
std::string TemplateName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Blocks while reading, so renderFromFolder runs it on the worker pool. Binary mode keeps the
// bytes unchanged.
Result<std::string> ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Format("open %s: cannot read", path), ErrorKind::kNotFound);
  std::ostringstream buffer;
  // Inserting an empty file sets the fail bit on buffer, not on in, so it yields an empty string
  // and no error.
  buffer << in.rdbuf();
  if (in.bad()) return Fail(Format("read %s: failed", path));
  return buffer.str();
}

}  // namespace

Result<std::unique_ptr<WebAssets>> WebAssets::New(bool devMode, std::string webFolder,
                                                  std::string versionStr, WorkerPool& workers,
                                                  logging::Logger& logger) {
  std::unique_ptr<WebAssets> assets(
      new WebAssets(devMode, std::move(webFolder), std::move(versionStr), workers, logger));
  if (devMode) {
    // Uses the member, because the webFolder parameter was moved from above. bundle_ and
    // templates_ stay empty in this mode, and Render does not touch them.
    assets->files_ = std::make_unique<DiskFileSource>(assets->webFolder_);
    return assets;
  }
  auto bundle = AssetBundle::Open();
  if (!bundle) return Fail(bundle.error());
  // The order matters: BundleFileSource keeps a reference, so the bundle must sit in its final
  // place before the source is made. A reference to the local bundle would dangle after the
  // return. parseTemplates reads bundle_ too.
  assets->bundle_.emplace(std::move(*bundle));
  assets->files_ = std::make_unique<BundleFileSource>(*assets->bundle_);
  assets->parseTemplates();
  return assets;
}

WebAssets::WebAssets(bool devMode, std::string webFolder, std::string versionStr,
                     WorkerPool& workers, logging::Logger& logger)
    : devMode_(devMode),
      webFolder_(std::move(webFolder)),
      versionStr_(std::move(versionStr)),
      workers_(workers),
      logger_(logger) {}

// Leads from the requested page back to the server's top and down into tarnwick/.
// "/tarnwick/css/x" has three slashes and gives "../../tarnwick/"; "/x" gives "tarnwick/", as does
// a path without a slash, since the loop then does not run.
std::string WebAssets::RelPathFor(const std::string& path) {
  int slashes = static_cast<int>(std::count(path.begin(), path.end(), '/'));
  std::string relPath;
  for (int i = 0; i < slashes - 1; ++i) relPath += "../";
  return relPath + "tarnwick/";
}

// A template that is absent or does not parse is logged and skipped, so the start goes on; Render
// later reports that name as not found.
void WebAssets::parseTemplates() {
  for (const char* name : kTemplates) {
    const AssetFile* file = bundle_->Find("/" + std::string(name));
    if (file == nullptr) {
      logger_.Errorf("Could not read static file '%s': %v", name,
                     Errorf("open %s: file does not exist", name));
      continue;
    }
    auto parsed = HtmlTemplate::Parse(TemplateName(name), file->data);
    if (!parsed) {
      logger_.Errorf("Error in template '%s': %v", name, parsed.error());
      continue;
    }
    // The key is the full name, such as "internal/tarnwick.res.js", though the engine was given
    // just "tarnwick.res.js". Render must therefore be called with the full name.
    templates_.emplace(name, std::move(*parsed));
  }
}

// Name and data are taken by value, so the coroutine frame owns them while it is suspended.
asio::awaitable<Result<std::string>> WebAssets::renderFromFolder(std::string name,
                                                                 TemplateData data) const {
  std::string path = webFolder_ + "/" + name;
  // The lambda captures a copy of path, since it runs on a worker and must not depend on this
  // frame's variables.
  auto read = workers_.Run([path] { return ReadTextFile(path); });
  Result<std::string> text = co_await std::move(read);
  if (!text) {
    logger_.Errorf("Error reading template %s: %v", name, text.error());
    co_return Fail(text.error());
  }
  auto parsed = HtmlTemplate::Parse(TemplateName(name), *text);
  if (!parsed) {
    logger_.Errorf("Error reading template %s: %v", name, parsed.error());
    co_return Fail(parsed.error());
  }
  auto page = parsed->Execute(data);
  if (!page) logger_.Errorf("Error executing template %s: %v", name, page.error());
  co_return page;
}

// Development mode accepts any readable name in the web folder and shows edits at the next render.
// Otherwise just the templates parsed at the start are found.
asio::awaitable<Result<std::string>> WebAssets::Render(std::string name, TemplateData data) const {
  if (devMode_) {
    auto dev = renderFromFolder(name, data);
    co_return co_await std::move(dev);
  }
  auto it = templates_.find(name);
  if (it == templates_.end()) {
    logger_.Errorf("Error template not found: %s", name);
    co_return Fail(Format("template not found: %s", name));
  }
  auto page = it->second.Execute(data);
  if (!page) logger_.Errorf("Error executing template %s: %v", name, page.error());
  co_return page;
}

// status applies when the page renders; a failed render is answered with the 500 error page
// instead. context is held by reference and must outlive the coroutine.
asio::awaitable<Reply> WebAssets::PageReply(std::string name, TemplateData data,
                                            std::string contentType, RequestContext& context,
                                            http::status status) const {
  auto render = Render(name, data);
  Result<std::string> page = co_await std::move(render);
  if (!page) {
    auto error = ErrorReply(context, http::status::internal_server_error);
    co_return co_await std::move(error);
  }
  StringResponse response(status, context.request.version());
  response.keep_alive(context.request.keep_alive());
  // An explicit type wins over the name. A name without ".html" and without a given type gets no
  // Content-Type at all.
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

// For 404 the text becomes "Error 404: Not Found". contentRange is passed through for a 416, whose
// header tells the file's size.
asio::awaitable<Reply> WebAssets::ErrorReply(RequestContext& context, http::status status,
                                             std::string contentRange) const {
  std::string statusText =
      Format("Error %d: %s", static_cast<int>(status), std::string(http::obsolete_reason(status)));
  auto page = ErrorPageReply(context, status, std::move(statusText), std::move(contentRange));
  co_return co_await std::move(page);
}

asio::awaitable<Reply> WebAssets::ErrorPageReply(RequestContext& context, http::status status,
                                                 std::string statusText,
                                                 std::string contentRange) const {
  // The page can be answered at any path depth, so its links need a prefix worked out from the
  // requested path.
  TemplateData data = {
      {"ErrorStatus", statusText}, {"RelPath", RelPathFor(context.path)}, {"Version", versionStr_}};
  // The error page itself fails bare, so that a broken error page cannot
  // loop.
  auto render = Render("error.html", data);
  Result<std::string> page = co_await std::move(render);
  // A failed render turns the answer into a 500 with an empty body. Content-Range is then left out
  // as well, as it belonged to the status that was replaced.
  if (!page) status = http::status::internal_server_error;
  StringResponse response(status, context.request.version());
  response.keep_alive(context.request.keep_alive());
  if (page) {
    response.set(http::field::content_type, "text/html; charset=utf-8");
    if (!contentRange.empty()) response.set(http::field::content_range, contentRange);
    response.body() = std::move(*page);
  }
  // Takes Content-Length from the body as it is now, so it must run before the body is cleared for
  // HEAD.
  response.prepare_payload();
  // An answer to HEAD tells the length but carries no body.
  if (context.request.method() == http::verb::head) response.body().clear();
  co_return Reply(std::move(response));
}

}  // namespace tarnwick::server
