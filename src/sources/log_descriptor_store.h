// The persistent set of log sources, kept in the service's data file:
// bucket "logDescriptors" maps each id (4 bytes, least significant first) to
// the source's record sealed with AES-256-GCM, and bucket "m" holds the
// record key, made once per data file under a fixed 32-byte entry name. A
// stored value is a 12-byte nonce, then the sealed record (a value stream
// with one self-encoded value whose payload is LogDescriptor::Encode), then
// the 16-byte tag. Older versions wrote plain records: a value that does
// not open is read as one only when it reads whole as one (the record
// type's definition, then one value of it ending at the last byte);
// otherwise it is damaged and an error.
//
// Thread safety: any thread may call any operation. Readers never see a set
// half replaced: SetDescriptors holds the store's lock exclusively and
// replaces the set in one write transaction.
#pragma once

#include <memory>
#include <optional>

#include "base/error.h"
#include "sources/log_descriptor.h"

namespace tarnwick::kv {
class DB;
}
namespace tarnwick::logging {
class Logger;
}

namespace tarnwick::sources {

class LogDescriptorStore {
 public:
  virtual ~LogDescriptorStore() = default;

  // One stored source; nullopt for id 0 (without touching the data file)
  // and for an id that is not stored. A record that does not decode is
  // logged ("Could not decode logDescriptor: %v") and returned as the error.
  virtual Result<std::optional<LogDescriptor>> GetDescriptor(LogId id) = 0;

  // Every stored source in key order (the order of the ids' little-endian
  // bytes: id 256 comes before id 1). out always holds what was read: on a
  // record that does not decode the walk stops there, the error is logged
  // and returned, and out holds the sources before it.
  virtual Result<void> GetDescriptors(LogDescriptors& out) = 0;

  // Replaces the whole stored set with list, all or nothing. A source with
  // id 0 gets the next number of the bucket's sequence (never reused, also
  // after deletion) and isNew true; others keep their id and isNew. The
  // caller's list is not changed.
  virtual Result<void> SetDescriptors(const LogDescriptors& list) = 0;

  // Sets isNew of one stored source (re-sealed with a fresh nonce). An id
  // that is not stored changes nothing and succeeds.
  virtual Result<void> SetNewFlag(LogId id, bool flag) = 0;
};

// Makes the store on an open data file: creates both buckets when missing
// ("Could not create bucket: %v") and loads the record key, or makes and
// stores one on a file that has none ("Could not init store: %v"). db and
// logger are borrowed and must outlive the store.
Result<std::unique_ptr<LogDescriptorStore>> NewLogDescriptorStore(kv::DB& db,
                                                                  logging::Logger& logger);

}  // namespace tarnwick::sources
