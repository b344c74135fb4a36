#include "sources/log_id.h"

namespace tarnwick::sources {

std::string HashId(LogId) { return {}; }

LogId LogIdFromHash(std::string_view) { return 0; }

}  // namespace tarnwick::sources
