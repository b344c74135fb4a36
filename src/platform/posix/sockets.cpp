/*
 * One poll that neither waits nor reads tells whether the peer closed or the socket failed.
 */
#include "platform/sockets.h"

#include <poll.h>

namespace tarnwick::platform {

bool PeerHungUp(int socket) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLRDHUP;
  if (poll(&entry, 1, 0) != 1) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace tarnwick::platform
