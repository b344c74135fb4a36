#include "base/format.h"

#include <cctype>
#include <cstdio>

namespace tarnwick::format_internal {
namespace {

void AppendInteger(std::string& out, const ArgRef& arg, const Spec& spec) {
  int base = (spec.verb == 'x' || spec.verb == 'X') ? 16 : 10;
  char buffer[72];
  char* end;
  bool negative = !arg.isUnsigned && arg.asSigned < 0;
  unsigned long long magnitude =
      arg.isUnsigned ? arg.asUnsigned
                     : (negative ? 0ULL - static_cast<unsigned long long>(arg.asSigned)
                                 : static_cast<unsigned long long>(arg.asSigned));
  end = std::to_chars(buffer, buffer + sizeof buffer, magnitude, base).ptr;
  std::string digits(buffer, end);
  if (spec.verb == 'X') {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (spec.zeroPad && !spec.leftAlign) {
    int wanted = spec.width - (negative ? 1 : 0);
    if (static_cast<int>(digits.size()) < wanted) digits.insert(0, wanted - digits.size(), '0');
  }
  if (negative) digits.insert(0, 1, '-');
  Spec noZero = spec;
  noZero.zeroPad = false;
  AppendPadded(out, digits, noZero);
}

void AppendFloat(std::string& out, const ArgRef& arg, const Spec& spec) {
  char buffer[128];
  std::to_chars_result result;
  if (spec.verb == 'f') {
    result = std::to_chars(buffer, buffer + sizeof buffer, arg.asDouble, std::chars_format::fixed,
                           spec.precision < 0 ? 6 : spec.precision);
  } else if (spec.verb == 'e') {
    result = std::to_chars(buffer, buffer + sizeof buffer, arg.asDouble,
                           std::chars_format::scientific, spec.precision < 0 ? 6 : spec.precision);
  } else if (spec.precision >= 0) {
    result = std::to_chars(buffer, buffer + sizeof buffer, arg.asDouble, std::chars_format::general,
                           spec.precision);
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, arg.asDouble);
  }
  if (result.ec != std::errc()) {
    AppendPadded(out, "%!(BADFLOAT)", spec);
    return;
  }
  AppendPadded(out, std::string_view(buffer, result.ptr), spec);
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void AppendBad(std::string& out, const Spec& spec, std::string_view what) {
  out += "%!";
  out += spec.verb;
  out += '(';
  out += what;
  out += ')';
}

}  // namespace

void AppendPadded(std::string& out, std::string_view text, const Spec& spec) {
  if (spec.precision >= 0 && (spec.verb == 's' || spec.verb == 'v') &&
      static_cast<size_t>(spec.precision) < text.size()) {
    text = text.substr(0, spec.precision);
  }
  size_t pad = spec.width > static_cast<int>(text.size()) ? spec.width - text.size() : 0;
  if (!spec.leftAlign) out.append(pad, spec.zeroPad ? '0' : ' ');
  out += text;
  if (spec.leftAlign) out.append(pad, ' ');
}

void FormatArgs(std::string& out, std::string_view text, const ArgRef* args, size_t count) {
  size_t arg = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t percent = text.find('%', i);
    if (percent == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, percent - i);
    if (percent + 1 < text.size() && text[percent + 1] == '%') {
      out += '%';
      i = percent + 2;
      continue;
    }
    Spec spec;
    i = ParseSpec(text, percent + 1, spec);
    if (spec.verb == 0) {
      out += "%!(NOVERB)";
      break;
    }
    if (!KnownVerb(spec.verb)) {
      AppendBad(out, spec, "BADVERB");
      continue;
    }
    if (arg >= count) {
      AppendBad(out, spec, "MISSING");
      continue;
    }
    const ArgRef& ref = args[arg++];
    if (!VerbAccepts(spec.verb, ref.cls)) {
      AppendBad(out, spec, "BADTYPE");
      continue;
    }
    switch (spec.verb) {
      case 'd':
      case 'x':
      case 'X':
        AppendInteger(out, ref, spec);
        break;
      case 'f':
      case 'g':
      case 'e':
        AppendFloat(out, ref, spec);
        break;
      case 'q': {
        std::string plain;
        ref.appendDefault(plain, ref.value);
        std::string quoted;
        AppendQuoted(quoted, plain);
        AppendPadded(out, quoted, spec);
        break;
      }
      default: {
        if (ref.cls == ArgClass::kInteger && spec.verb == 'v') {
          AppendInteger(out, ref, spec);
          break;
        }
        std::string plain;
        ref.appendDefault(plain, ref.value);
        AppendPadded(out, plain, spec);
      }
    }
  }
  if (arg < count) out += "%!(EXTRA)";
}

}  // namespace tarnwick::format_internal
