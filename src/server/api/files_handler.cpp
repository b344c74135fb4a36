// The folder picker's endpoint: POST /tarnwick/rest/files. The listing
// itself (file_browser.h) reads the file system, so it runs on the worker
// pool together with the writing of its JSON answer, which can hold
// thousands of entries.
#include "server/api/file_browser.h"
#include "server/api/log_handlers.h"
#include "server/http/replies.h"

namespace tarnwick::server {

asio::awaitable<Reply> LogHandlers::Files(RequestContext& context) {
  std::optional<FilesRequest> request = ParseFilesRequest(context.request.body());
  if (!request) co_return EmptyResponse(context, http::status::bad_request);
  logging::Logger* logger = context_.logger;
  auto list = context_.workers.Run([logger, request = std::move(*request)] {
    FileBrowser browser(logger, DefaultBrowseFolder());
    return EncodeJson(FilesResponseJson(browser.GetFiles(request)));
  });
  std::string json = co_await std::move(list);
  co_return JsonReply(std::move(json), context);
}

}  // namespace tarnwick::server
