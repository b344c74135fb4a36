// The rules that turn a source as a person writes it into the stored
// record's fields: an HTTP source's URL, and the placeholder that stands
// for a stored password.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sources/log_descriptor.h"

namespace tarnwick::sources {

// Stands for a stored password in every answer: the ten characters U+2000
// to U+2009. A stored password never leaves the service; sent back, this
// text keeps it.
inline constexpr std::string_view kPasswordPlaceholder =
    "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009";

// A protocol a person may choose for a new source, as the settings dialog
// offers it.
struct OfferedProtocol {
  LogProtocol protocol;
  std::string_view label;  // as the dialog's protocol list shows it
  int32_t defaultPort;
  bool remoteFields;  // server, path, port, user and password; else one box
  bool follow;        // read in place, so it can be followed
};
// Every protocol offered, in the dialog's order. SFTP and FTPS are stored
// when sent but nothing reads them: not offered.
std::span<const OfferedProtocol> OfferedProtocols();

// Whether a source of this protocol is written as one whole URL (HTTP):
// SplitHttpUrl reads it, and its scheme is shown with it.
bool WrittenAsUrl(LogProtocol protocol);

// Splits an HTTP source's whole URL ("http://" in front when it names no
// scheme) into scheme ("https" for https in any letter case, "http" for
// any other), server, port (80 or 443 by default), path with the query,
// user and password. A placeholder in the URL comes out as the password's
// text. False, with out unchanged, when the URL does not parse.
bool SplitHttpUrl(std::string_view url, LogDescriptor& out);

// Resolves a placeholder password in out: the stored password of previous,
// but only while the source keeps its protocol, server, port and user;
// otherwise empty, so a stored password never follows a source to another
// server. Any other password stays as it is.
void ResolvePasswordPlaceholder(const LogDescriptor* previous, LogDescriptor& out);

}  // namespace tarnwick::sources
