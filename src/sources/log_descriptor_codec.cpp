// The stored form of one LogDescriptor (the inner stream of its record).
#include "encoding/value_reader.h"
#include "encoding/value_writer.h"
#include "sources/log_descriptor.h"

namespace tarnwick::sources {

Result<std::string> LogDescriptor::Encode() const {
  encoding::ValueWriter writer;
  Result<void> written = writer.Write(id, protocol, path, server, port, user, password, isNew);
  if (!written) return std::unexpected(written.error());
  if (!scheme.empty()) {
    if (Result<void> more = writer.Write(scheme); !more) return std::unexpected(more.error());
  }
  return writer.Take();
}

Result<LogDescriptor> LogDescriptor::Decode(std::string_view bytes) {
  LogDescriptor d;
  encoding::ValueReader reader(bytes);
  // The field order must match the Write in Encode: the stream carries no names, so two swapped
  // texts such as path and server would read without an error.
  Result<void> read =
      reader.Read(d.id, d.protocol, d.path, d.server, d.port, d.user, d.password, d.isNew);
  if (!read) return std::unexpected(read.error());
  // Bytes left after the eighth value are read as the scheme; reading it unconditionally would
  // fail on a record stored without one.
  if (!reader.AtEnd()) {
    if (Result<void> more = reader.Read(d.scheme); !more) return std::unexpected(more.error());
  }
  return d;
}

std::string LogDescriptor::HttpScheme() const {
  if (!scheme.empty()) return scheme;
  // Without a stored scheme, port 8443 gives "http".
  return port == 443 ? "https" : "http";
}

}  // namespace tarnwick::sources
