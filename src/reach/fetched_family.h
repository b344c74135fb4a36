// Files fetched as a whole into the remote cache (FTP, HTTP): read from
// the local copy once its download is complete; never followed.
#pragma once

#include <memory>

#include "logging/logger.h"
#include "reach/reach.h"
#include "remote/remote_files.h"

namespace tarnwick::reach {

// cache is borrowed and outlives the family.
std::shared_ptr<Family> NewFetchedFamily(remote::Files& cache);
// Purges the cache's copies nobody looked at for a while (the copies of
// every remote family); logger hears why a purge failed ("Could not purge
// remote files: %v"). Both are borrowed and outlive the upkeep.
std::shared_ptr<Upkeep> NewCopiesUpkeep(remote::Files& cache, logging::Logger& logger);

}  // namespace tarnwick::reach
