#include "base/format.h"

#include <cctype>
#include <cstdio>

#include "base/strings.h"

namespace tarnwick::format_internal {
namespace {

void AppendInteger(std::string& out, const ArgRef& arg, const Directive& directive) {
  int base = (directive.verb == 'x' || directive.verb == 'X') ? 16 : 10;
  char buffer[72];
  char* end;
  bool negative = !arg.isUnsigned && arg.asSigned < 0;
  // Negating in unsigned arithmetic keeps the smallest value defined: -9223372036854775808 becomes
  // 9223372036854775808, which a long long cannot hold.
  unsigned long long magnitude =
      arg.isUnsigned ? arg.asUnsigned
                     : (negative ? 0ULL - static_cast<unsigned long long>(arg.asSigned)
                                 : static_cast<unsigned long long>(arg.asSigned));
  end = std::to_chars(buffer, buffer + sizeof buffer, magnitude, base).ptr;
  std::string digits(buffer, end);
  if (directive.verb == 'X') {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Zeros belong between sign and digits, so they go in before the sign does: "%03d" with -5 wants
  // 2 digits, giving "05" and then "-05". With "-" the zero flag is ignored.
  if (directive.zeroPad && !directive.leftAlign) {
    int wanted = directive.width - (negative ? 1 : 0);
    if (static_cast<int>(digits.size()) < wanted) digits.insert(0, wanted - digits.size(), '0');
  }
  if (negative) digits.insert(0, 1, '-');
  Directive noZero = directive;
  noZero.zeroPad = false;
  AppendPadded(out, digits, noZero);
}

void AppendFloat(std::string& out, const ArgRef& arg, const Directive& directive) {
  char buffer[128];
  std::to_chars_result result;
  if (directive.verb == 'f') {
    result = std::to_chars(buffer, buffer + sizeof buffer, arg.asDouble, std::chars_format::fixed,
                           directive.precision < 0 ? 6 : directive.precision);
  } else if (directive.verb == 'e') {
    result =
        std::to_chars(buffer, buffer + sizeof buffer, arg.asDouble, std::chars_format::scientific,
                      directive.precision < 0 ? 6 : directive.precision);
  } else if (directive.precision >= 0) {
    result = std::to_chars(buffer, buffer + sizeof buffer, arg.asDouble, std::chars_format::general,
                           directive.precision);
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, arg.asDouble);
  }
  if (result.ec != std::errc()) {
    AppendPadded(out, "%!(BADFLOAT)", directive);
    return;
  }
  AppendPadded(out, std::string_view(buffer, result.ptr), directive);
}

// A quoted text: quotes and backslashes escaped, control characters as the
// logs write them.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      AppendEscapedControl(out, std::string_view(&c, 1));
    }
  }
  out += '"';
}

void AppendBad(std::string& out, const Directive& directive, std::string_view what) {
  out += "%!";
  out += directive.verb;
  out += '(';
  out += what;
  out += ')';
}

}  // namespace

void AppendPadded(std::string& out, std::string_view text, const Directive& directive) {
  // For texts the precision is a maximum length in bytes, applied before padding: "%5.2s" with
  // "abcd" gives three blanks and "ab". The float verbs have already used their precision during
  // conversion.
  if (directive.precision >= 0 && (directive.verb == 's' || directive.verb == 'v') &&
      static_cast<size_t>(directive.precision) < text.size()) {
    text = text.substr(0, directive.precision);
  }
  // The comparison guards an unsigned subtraction, which would wrap for text wider than the field.
  size_t pad = directive.width > static_cast<int>(text.size()) ? directive.width - text.size() : 0;
  if (!directive.leftAlign) out.append(pad, directive.zeroPad ? '0' : ' ');
  out += text;
  if (directive.leftAlign) out.append(pad, ' ');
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
    Directive directive;
    i = ParseSpec(text, percent + 1, directive);
    if (directive.verb == 0) {
      out += "%!(NOVERB)";
      break;
    }
    // An unknown verb uses up no argument, so the next directive gets it: "%y %d" with 7 gives
    // "%!y(BADVERB) 7".
    if (!KnownVerb(directive.verb)) {
      AppendBad(out, directive, "BADVERB");
      continue;
    }
    if (arg >= count) {
      AppendBad(out, directive, "MISSING");
      continue;
    }
    // The argument counts as used even if its type does not fit, which keeps later verbs paired
    // with their own arguments.
    const ArgRef& ref = args[arg++];
    if (!VerbAccepts(directive.verb, ref.cls)) {
      AppendBad(out, directive, "BADTYPE");
      continue;
    }
    switch (directive.verb) {
      case 'd':
      case 'x':
      case 'X':
        AppendInteger(out, ref, directive);
        break;
      case 'f':
      case 'g':
      case 'e':
        AppendFloat(out, ref, directive);
        break;
      case 'q': {
        std::string plain;
        ref.appendDefault(plain, ref.value);
        // Quoting comes before padding, so the blanks stand outside the quotes and the quotes
        // count towards the width.
        std::string quoted;
        AppendQuoted(quoted, plain);
        AppendPadded(out, quoted, directive);
        break;
      }
      default: {
        // Integers under "%v" also go through AppendInteger, so that zero padding lands after the
        // sign.
        if (ref.cls == ArgClass::kInteger && directive.verb == 'v') {
          AppendInteger(out, ref, directive);
          break;
        }
        std::string plain;
        ref.appendDefault(plain, ref.value);
        AppendPadded(out, plain, directive);
      }
    }
  }
  // One marker is written however many arguments are left over.
  if (arg < count) out += "%!(EXTRA)";
}

}  // namespace tarnwick::format_internal
