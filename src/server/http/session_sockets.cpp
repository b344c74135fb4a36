#include "server/http/session_sockets.h"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace tarnwick::server {

SessionSockets::Slot::~Slot() { owner_.release(this); }

void SessionSockets::Slot::wake() {
  // The posted work keeps the slot alive; the socket clears the timer
  // before it goes, so a late wake-up touches nothing. The timer expires
  // at once: a wait in progress ends, and so does the next one, should the
  // socket be busy writing just now.
  boost::asio::post(executor_, [self = shared_from_this()] {
    self->woken_ = true;
    if (self->timer_ != nullptr)
      self->timer_->expires_at(boost::asio::steady_timer::time_point::min());
  });
}

std::shared_ptr<SessionSockets::Slot> SessionSockets::Open(std::string sessionId,
                                                           boost::asio::any_io_executor executor) {
  std::lock_guard lock(mu_);
  std::vector<Slot*>& slots = open_[sessionId];
  if (slots.size() >= kMaxSocketsPerSession) return nullptr;
  std::shared_ptr<Slot> slot(new Slot(*this, std::move(sessionId), std::move(executor)));
  slots.push_back(slot.get());
  return slot;
}

void SessionSockets::release(Slot* slot) {
  std::lock_guard lock(mu_);
  auto found = open_.find(slot->sessionId_);
  if (found == open_.end()) return;
  std::erase(found->second, slot);
  if (found->second.empty()) open_.erase(found);
}

std::vector<std::shared_ptr<SessionSockets::Slot>> SessionSockets::collect(
    const std::string* sessionId) {
  std::vector<std::shared_ptr<Slot>> live;
  std::lock_guard lock(mu_);
  auto take = [&live](const std::vector<Slot*>& slots) {
    // A slot whose last owner is gone is being destroyed; it waits for mu_
    // to remove itself.
    for (Slot* slot : slots) {
      if (auto held = slot->weak_from_this().lock()) live.push_back(std::move(held));
    }
  };
  if (sessionId == nullptr) {
    for (const auto& [id, slots] : open_) take(slots);
  } else if (auto found = open_.find(*sessionId); found != open_.end()) {
    take(found->second);
  }
  return live;
}

void SessionSockets::Wake(std::string_view sessionId) {
  const std::string id(sessionId);
  for (const auto& slot : collect(&id)) slot->wake();
}

void SessionSockets::WakeAll() {
  for (const auto& slot : collect(nullptr)) slot->wake();
}

size_t SessionSockets::Count(std::string_view sessionId) {
  std::lock_guard lock(mu_);
  auto found = open_.find(sessionId);
  return found == open_.end() ? 0 : found->second.size();
}

}  // namespace tarnwick::server
