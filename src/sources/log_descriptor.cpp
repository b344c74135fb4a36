#include "sources/log_descriptor.h"

namespace tarnwick::sources {

std::string_view String(LogProtocol protocol) {
  switch (protocol) {
    case LogProtocol::kLocal:
      return "Local";
    case LogProtocol::kFtp:
      return "FTP";
    case LogProtocol::kHttp:
      return "HTTP";
    case LogProtocol::kSsh:
      return "SSH";
    case LogProtocol::kSftp:
      return "SFTP";
    case LogProtocol::kFtps:
      return "FTPS";
  }
  return "Unknown";
}

LogProtocol ParseProtocol(std::string_view) { return LogProtocol::kLocal; }

bool LogDescriptor::IsDownloadable() const {
  return protocol != LogProtocol::kLocal && protocol != LogProtocol::kSsh;
}

bool LogDescriptor::IsMulti() const { return false; }

std::vector<std::string> LogDescriptor::Files() const { return {}; }

std::string LogDescriptor::ResolvePath(std::string_view p) const { return std::string(p); }

std::string LogDescriptor::resolvePath(std::string_view p) { return std::string(p); }

std::string LogDescriptor::String() const { return {}; }

std::string LogDescriptor::ShortString() const { return {}; }

std::string LogDescriptor::ShortStringForPath(std::string_view) const { return {}; }

}  // namespace tarnwick::sources
