// Files on this machine: read in place through the local file system,
// followed with change notification, exported in place.
#pragma once

#include <memory>

#include "reach/reach.h"

namespace tarnwick::reach {

std::shared_ptr<Family> NewLocalFamily();

}  // namespace tarnwick::reach
