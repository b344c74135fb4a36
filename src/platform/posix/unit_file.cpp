/*
 * Builds the text of a systemd unit by appending directives line by line; nothing here touches the
 * disk or systemd. Text that comes from the caller passes through an escaping step first: the
 * display name through descriptionText, the program path and each argument through
 * QuoteUnitArgument, which asks needsQuotes whether to wrap the word. The port only decides which
 * capabilities are granted. SystemdCanRun is a separate check that UnitFileText does not make, so
 * a caller has to ask it about the path beforehand.
 */
#include "platform/posix/unit_file.h"

#include <cctype>

#include "base/format.h"

namespace tarnwick::platform::posix {
namespace {

bool needsQuotes(std::string_view word) {
  if (word.empty()) return true;
  // unsigned char matters: as a negative char, a UTF-8 byte such as 0xc3 would pass c < 0x20 and
  // force quotes.
  for (unsigned char c : word) {
    if (c == ' ' || c == '"' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Description= ends at the line's end, so a line break in the display name
// would start a new directive; "%" would be taken for a specifier.
std::string descriptionText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string UnitName(std::string_view serviceName) {
  std::string unit;
  for (char c : serviceName) unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return unit + ".service";
}

// Every character that gets a backslash escape below also makes needsQuotes true, so escapes only
// appear inside quotes; keep the two lists in step. Doubling alone needs no quotes: 100% becomes
// 100%%, while the word my $x becomes "my $$x", quotes included.
std::string QuoteUnitArgument(std::string_view word) {
  bool quote = needsQuotes(word);
  std::string out;
  if (quote) out += '"';
  for (unsigned char c : word) {
    switch (c) {
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += Format("\\x%02x", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  if (quote) out += '"';
  return out;
}

// Unlike needsQuotes this lets blanks and an empty path through, so true does not mean that a path
// was given.
bool SystemdCanRun(std::string_view exePath) {
  for (unsigned char c : exePath) {
    if (c == '"' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string UnitFileText(std::string_view displayName, std::string_view exePath,
                         const std::vector<std::string>& args, int32_t port) {
  std::string command = QuoteUnitArgument(exePath);
  for (const std::string& arg : args) command += " " + QuoteUnitArgument(arg);
  // Port 80 gets both capabilities, port 1024 only the first.
  const std::string capabilities = port < kFirstUnprivilegedPort
                                       ? "CAP_DAC_READ_SEARCH CAP_NET_BIND_SERVICE"
                                       : "CAP_DAC_READ_SEARCH";
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + descriptionText(displayName) + "\n";
  text += "After=network.target\n";
  text += "\n";
  text += "[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + command + "\n";
  text += "# An account of its own that systemd makes for the service, not root.\n";
  text += "# It reads every log through CAP_DAC_READ_SEARCH and holds no other\n";
  text += "# capability (CAP_NET_BIND_SERVICE too for a port below 1024).\n";
  text += "DynamicUser=yes\n";
  text += "CapabilityBoundingSet=" + capabilities + "\n";
  // The account is not root, so the ambient set is what hands the program its capabilities at
  // exec; the bounding set alone would only cap them.
  text += "AmbientCapabilities=" + capabilities + "\n";
  text += "UMask=0077\n";
  text += "NoNewPrivileges=yes\n";
  // The whole file system read-only but the data folder, which systemd
  // creates (mode 0700) and gives to the account before the start; home
  // folders only read; no devices but the pseudo ones, a /tmp of its own.
  text += "ProtectSystem=strict\n";
  text += "ProtectHome=read-only\n";
  text += "PrivateTmp=yes\n";
  text += "PrivateDevices=yes\n";
  text += "PrivateMounts=yes\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectClock=yes\n";
  text += "ProtectHostname=yes\n";
  text += "# Internet sockets for the server and the remote sources, a local one\n";
  text += "# for systemd's notification, netlink for the list of addresses.\n";
  text += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  text += "RestrictNamespaces=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "MemoryDenyWriteExecute=yes\n";
  text += "SystemCallArchitectures=native\n";
  text += "SystemCallFilter=@system-service\n";
  // The "~" takes calls away from the list allowed by the line before, so the two lines must stay
  // in this order.
  text += "SystemCallFilter=~@privileged\n";
  text += "SystemCallErrorNumber=EPERM\n";
  text += "StateDirectory=tarnwick\n";
  text += "StateDirectoryMode=0700\n";
  text += "# Room for every connection the service admits (2048, each a socket and\n";
  text += "# at most a file it reads) and its own files besides.\n";
  text += "LimitNOFILE=8192\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=5s\n";
  text += "\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

}  // namespace tarnwick::platform::posix
