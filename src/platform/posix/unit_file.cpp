/*
 * Builds the systemd unit as plain text, with no file access. UnitFileText joins fixed directives
 * with the caller's values, each passed through the escaping its place needs: the display name
 * through descriptionText, the program and its arguments through QuoteUnitArgument. UnitName and
 * SystemdCanRun stand apart, and UnitFileText calls neither, so checking the program path first is
 * up to the caller.
 */
#include "platform/posix/unit_file.h"

#include <cctype>

#include "base/format.h"

namespace tarnwick::platform::posix {
namespace {

// "%" and "$" are not listed because doubling them works without quotes. An empty word needs
// quotes or it would vanish from the command line.
bool needsQuotes(std::string_view word) {
  if (word.empty()) return true;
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
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
  for (char c : serviceName) unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return unit + ".service";
}

std::string QuoteUnitArgument(std::string_view word) {
  // Every character that gets a backslash escape below also makes needsQuotes true, so escapes
  // appear only inside quotes. For example, a "b becomes "a \"b".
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
          // Always two hex digits: byte 0x01 becomes \x01. Bytes from 0x80 up pass unchanged,
          // which keeps UTF-8 text whole.
          out += Format("\\x%02x", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  if (quote) out += '"';
  return out;
}

bool SystemdCanRun(std::string_view exePath) {
  for (unsigned char c : exePath) {
    if (c == '"' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string UnitFileText(std::string_view displayName, std::string_view exePath,
                         const std::vector<std::string>& args) {
  std::string command = QuoteUnitArgument(exePath);
  // Each argument is quoted by itself, so the blanks added here are the only ones that separate
  // words.
  for (const std::string& arg : args) command += " " + QuoteUnitArgument(arg);
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + descriptionText(displayName) + "\n";
  text += "After=network.target\n";
  text += "\n";
  text += "[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + command + "\n";
  text += "User=root\n";
  text += "UMask=0077\n";
  text += "NoNewPrivileges=yes\n";
  text += "PrivateTmp=yes\n";
  // The whole file system read-only but the data folder, which systemd
  // creates (mode 0700) before the start; home folders only read.
  text += "ProtectSystem=strict\n";
  text += "ProtectHome=read-only\n";
  // Relative to /var/lib, so this must name the same folder as ReadWritePaths below.
  text += "StateDirectory=tarnwick\n";
  text += "StateDirectoryMode=0700\n";
  text += "ReadWritePaths=/var/lib/tarnwick\n";
  // These two lines go into the unit itself. 2048 connections at two descriptors each make 4096,
  // which leaves 4096 of the 8192 for the rest.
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
