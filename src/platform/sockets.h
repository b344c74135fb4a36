// Facts about a connected socket that the networking library does not give.
#pragma once

namespace tarnwick::platform {

// Whether the peer of a connected stream socket has closed or reset its end
// (or the socket failed). Does not block and consumes nothing, so it can be
// asked while a request is being worked on, from any thread.
bool PeerHungUp(int socket);

}  // namespace tarnwick::platform
