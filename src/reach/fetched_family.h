// Files fetched as a whole into the remote cache (FTP, HTTP): read from
// the local copy once its download is complete; never followed.
#pragma once

#include <memory>

#include "reach/reach.h"
#include "remote/remote_files.h"

namespace tarnwick::reach {

// cache is borrowed and outlives the family.
std::shared_ptr<Family> NewFetchedFamily(remote::Files& cache);

}  // namespace tarnwick::reach
