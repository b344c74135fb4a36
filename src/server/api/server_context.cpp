#include "server/api/server_context.h"

#include <algorithm>
#include <thread>

#include "server/http/web_assets.h"

namespace tarnwick::server {

namespace {

// Blocking work in flight at once, and searches in flight at once; more
// would only fight for the same disks and cores.
constexpr size_t kWorkerThreads = 4;

// Page reads in flight at once: about one per core.
size_t PageWorkerThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// Password checks at once: each is one bcrypt, some 70 ms of one core. Half
// the cores at most, so that logins never starve the pages. They run below
// normal priority but above the searches' idle class: a login waits for
// no search.
size_t LoginWorkerThreads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 2u); }

}  // namespace

ServerContext::ServerContext()
    : workers(kWorkerThreads),
      searchWorkers(kWorkerThreads, WorkerPool::Priority::kBackground),
      pageWorkers(PageWorkerThreads()),
      loginWorkers(LoginWorkerThreads(), WorkerPool::Priority::kBelowNormal) {}

ServerContext::~ServerContext() = default;

void ServerContext::OpenSetup() {
  if (setup == nullptr) return;
  auto token = setup->Open();
  if (!token) {
    serviceLogger->Errorf("Could not write the setup token: %v", token.error());
    return;
  }
  serviceLogger->Infof("No password is set: the setup token is in %s", setup->FilePath());
  if (announceSetupToken) announceSetupToken(*token);
}

void ServerContext::CloseSetup() {
  if (setup == nullptr) return;
  if (auto closed = setup->Close(); !closed)
    serviceLogger->Errorf("Could not remove the setup token: %v", closed.error());
}

std::string ServerContext::RemoteAddr(const RequestContext& context) const {
  auto forwarded = context.request.find("X-Forwarded-For");
  std::string_view header = forwarded == context.request.end()
                                ? std::string_view()
                                : std::string_view(forwarded->value());
  return RemoteAddress(header, context.remote);
}

}  // namespace tarnwick::server
