// The web folder's pages and files: in developer mode read from the folder
// at every request, otherwise from the bundle built into the program, whose
// templates are parsed once. Renders pages and the error page.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "logging/logger.h"
#include "server/http/asset_bundle.h"
#include "server/http/html_template.h"
#include "server/http/http_types.h"
#include "server/http/static_files.h"
#include "server/http/worker_pool.h"

namespace tarnwick::server {

class WebAssets {
 public:
  // Developer mode: everything from webFolder. Otherwise the bundle; error:
  // it cannot be opened. Templates that fail to parse are logged and
  // answer 500 when asked for.
  static Result<std::unique_ptr<WebAssets>> New(bool devMode, std::string webFolder,
                                                std::string versionStr, WorkerPool& workers,
                                                logging::Logger& logger);

  // "../" once per "/" after the first, then "tarnwick/": the way from the
  // request's folder back to the asset root.
  static std::string RelPathFor(const std::string& path);

  // The static files (web folder or bundle). Blocking reads.
  const FileSource& Files() const { return *files_; }

  // A template rendered with data, the failure logged. Dev mode reads and
  // parses the template on the worker pool.
  asio::awaitable<Result<std::string>> Render(std::string name, TemplateData data) const;
  // A page rendered with data as a response; the 500 error page when it
  // cannot be. contentType "" gives text/html for ".html" names.
  asio::awaitable<Reply> PageReply(std::string name, TemplateData data, std::string contentType,
                                   RequestContext& context,
                                   http::status status = http::status::ok) const;
  // The error page "Error <code>: <reason>".
  asio::awaitable<Reply> ErrorReply(RequestContext& context, http::status status,
                                    std::string contentRange = "") const;
  // The same page with statusText in place of "Error <code>: <reason>".
  asio::awaitable<Reply> ErrorPageReply(RequestContext& context, http::status status,
                                        std::string statusText,
                                        std::string contentRange = "") const;

 private:
  WebAssets(bool devMode, std::string webFolder, std::string versionStr, WorkerPool& workers,
            logging::Logger& logger);
  void parseTemplates();
  asio::awaitable<Result<std::string>> renderFromFolder(std::string name, TemplateData data) const;

  const bool devMode_;
  const std::string webFolder_;
  const std::string versionStr_;
  WorkerPool& workers_;
  logging::Logger& logger_;
  std::optional<AssetBundle> bundle_;  // bundle mode only
  std::unique_ptr<FileSource> files_;
  std::map<std::string, HtmlTemplate> templates_;  // bundle mode only
};

}  // namespace tarnwick::server
