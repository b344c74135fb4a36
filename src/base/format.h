// The message formatter: printf-style texts with the verbs the system's
// messages use.
//
//   %s  a text (strings, errors, anything with a String() member)
//   %d  a decimal integer          %x / %X  hexadecimal integer
//   %t  a boolean: true or false   %f / %g  a floating-point number
//   %v  any value in its default form (an Error prints its message)
//   %%  a percent sign
//
// Flags "-" and "0", a width and a precision (".n") may stand between "%"
// and the verb. Format() checks at compile time that the number of verbs
// matches the arguments and that each verb fits its argument's type.
// FormatRuntime() takes a format known only at run time and writes
// "%!d(BADTYPE)", "%!v(MISSING)" or "%!(EXTRA)" where they do not fit.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/error.h"

namespace tarnwick {

namespace format_internal {

enum class ArgClass { kInteger, kBool, kText, kFloat, kOther };

template <class T>
concept HasStringMethod = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string_view>;
};

template <class T>
concept Streamable = requires(std::ostream& os, const T& t) {
  os << t;
};

template <class T>
consteval ArgClass ClassOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return ArgClass::kBool;
  } else if constexpr (std::is_same_v<U, char>) {
    return ArgClass::kText;
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    return ArgClass::kInteger;
  } else if constexpr (std::is_floating_point_v<U>) {
    return ArgClass::kFloat;
  } else if constexpr (std::is_convertible_v<const U&, std::string_view> ||
                       std::is_same_v<U, Error> || std::is_same_v<U, std::error_code> ||
                       std::is_same_v<U, std::filesystem::path> || HasStringMethod<U>) {
    return ArgClass::kText;
  } else {
    return ArgClass::kOther;
  }
}

constexpr bool VerbAccepts(char verb, ArgClass c) {
  switch (verb) {
    case 'v':
      return true;
    case 'd':
    case 'x':
    case 'X':
      return c == ArgClass::kInteger;
    case 's':
    case 'q':
      return c == ArgClass::kText || c == ArgClass::kOther;
    case 't':
      return c == ArgClass::kBool;
    case 'f':
    case 'g':
    case 'e':
      return c == ArgClass::kFloat;
    default:
      return false;
  }
}

// Called only when a format string fails its compile-time check; being not
// constexpr, the call makes the constant evaluation fail with this name in
// the compiler's message.
void format_string_error_verb_does_not_fit_argument();
void format_string_error_too_few_arguments();
void format_string_error_too_many_arguments();
void format_string_error_unknown_verb();

// One parsed directive: "%[flags][width][.precision]verb".
struct Directive {
  bool leftAlign = false;
  bool zeroPad = false;
  int width = 0;
  int precision = -1;
  char verb = 0;
};

// Parses a directive starting after the "%" at text[i]; returns the index
// after the verb. verb stays 0 when the text ends first.
constexpr size_t ParseSpec(std::string_view text, size_t i, Directive& directive) {
  while (i < text.size() &&
         (text[i] == '-' || text[i] == '0' || text[i] == '+' || text[i] == ' ')) {
    if (text[i] == '-') directive.leftAlign = true;
    if (text[i] == '0') directive.zeroPad = true;
    ++i;
  }
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    directive.width = directive.width * 10 + (text[i] - '0');
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    directive.precision = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      directive.precision = directive.precision * 10 + (text[i] - '0');
      ++i;
    }
  }
  if (i < text.size()) directive.verb = text[i++];
  return i;
}

constexpr bool KnownVerb(char verb) {
  return verb == 'v' || verb == 'd' || verb == 'x' || verb == 'X' || verb == 's' || verb == 'q' ||
         verb == 't' || verb == 'f' || verb == 'g' || verb == 'e';
}

consteval void CheckFormat(std::string_view text, const ArgClass* classes, size_t count) {
  size_t arg = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      i += 2;
      continue;
    }
    Directive directive;
    i = ParseSpec(text, i + 1, directive);
    if (!KnownVerb(directive.verb)) format_string_error_unknown_verb();
    if (arg >= count) format_string_error_too_few_arguments();
    if (!VerbAccepts(directive.verb, classes[arg]))
      format_string_error_verb_does_not_fit_argument();
    ++arg;
  }
  if (arg != count) format_string_error_too_many_arguments();
}

// A type-erased argument for the run-time formatter.
struct ArgRef {
  ArgClass cls;
  const void* value;
  void (*appendDefault)(std::string& out, const void* value);
  // Integers and booleans, widened, for %d, %x and %t.
  long long asSigned;
  unsigned long long asUnsigned;
  bool isUnsigned;
  double asDouble;
};

void FormatArgs(std::string& out, std::string_view text, const ArgRef* args, size_t count);
void AppendPadded(std::string& out, std::string_view text, const Directive& directive);

}  // namespace format_internal

// Appends a value's default text form, the one "%v" writes.
template <class T>
void AppendValue(std::string& out, const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<U, char>) {
    out += value;
  } else if constexpr (std::is_enum_v<U>) {
    AppendValue(out, static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (std::is_integral_v<U>) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
  } else if constexpr (std::is_floating_point_v<U>) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_same_v<U, Error>) {
    out += value.Message();
  } else if constexpr (std::is_same_v<U, std::error_code>) {
    out += value.message();
  } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
    out += value.string();
  } else if constexpr (format_internal::HasStringMethod<U>) {
    out += std::string_view(value.String());
  } else if constexpr (format_internal::Streamable<U>) {
    std::ostringstream stream;
    stream << value;
    out += stream.str();
  } else {
    static_assert(sizeof(U) == 0, "no default text form for this type");
  }
}

template <class... Args>
class BasicFormatString {
 public:
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  consteval BasicFormatString(const S& text) : text_(text) {
    constexpr format_internal::ArgClass classes[] = {format_internal::ClassOf<Args>()...,
                                                     format_internal::ArgClass::kOther};
    format_internal::CheckFormat(text_, classes, sizeof...(Args));
  }
  constexpr std::string_view Get() const { return text_; }

 private:
  std::string_view text_;
};

template <class... Args>
using FormatString = BasicFormatString<std::type_identity_t<Args>...>;

namespace format_internal {

template <class T>
ArgRef MakeArgRef(const T& value) {
  using U = std::remove_cvref_t<T>;
  ArgRef ref{ClassOf<U>(),
             &value,
             [](std::string& out, const void* p) { AppendValue(out, *static_cast<const U*>(p)); },
             0,
             0,
             false,
             0.0};
  if constexpr (std::is_same_v<U, bool>) {
    ref.asSigned = value ? 1 : 0;
  } else if constexpr (std::is_enum_v<U>) {
    ref.asSigned = static_cast<long long>(value);
    ref.asUnsigned = static_cast<unsigned long long>(value);
    ref.isUnsigned = std::is_unsigned_v<std::underlying_type_t<U>>;
  } else if constexpr (std::is_integral_v<U>) {
    ref.asSigned = static_cast<long long>(value);
    ref.asUnsigned = static_cast<unsigned long long>(value);
    ref.isUnsigned = std::is_unsigned_v<U>;
  } else if constexpr (std::is_floating_point_v<U>) {
    ref.asDouble = static_cast<double>(value);
  }
  return ref;
}

}  // namespace format_internal

// Appends the formatted text to out.
template <class... Args>
void FormatTo(std::string& out, FormatString<Args...> format, const Args&... args) {
  const format_internal::ArgRef refs[] = {format_internal::MakeArgRef(args)...,
                                          format_internal::ArgRef{}};
  format_internal::FormatArgs(out, format.Get(), refs, sizeof...(Args));
}

template <class... Args>
std::string Format(FormatString<Args...> format, const Args&... args) {
  std::string out;
  const format_internal::ArgRef refs[] = {format_internal::MakeArgRef(args)...,
                                          format_internal::ArgRef{}};
  format_internal::FormatArgs(out, format.Get(), refs, sizeof...(Args));
  return out;
}

// For formats that are data, not literals. Mismatches are written into the
// text instead of failing.
template <class... Args>
std::string FormatRuntime(std::string_view format, const Args&... args) {
  std::string out;
  const format_internal::ArgRef refs[] = {format_internal::MakeArgRef(args)...,
                                          format_internal::ArgRef{}};
  format_internal::FormatArgs(out, format, refs, sizeof...(Args));
  return out;
}

// The values' default forms one after another, with a blank between two
// neighbours only when neither of them is a text.
template <class... Args>
std::string FormatValues(const Args&... args) {
  std::string out;
  bool previousIsText = true;
  bool first = true;
  auto append = [&](const auto& value) {
    using U = std::remove_cvref_t<decltype(value)>;
    constexpr bool isText = std::is_convertible_v<const U&, std::string_view>;
    if (!first && !isText && !previousIsText) out += ' ';
    AppendValue(out, value);
    previousIsText = isText;
    first = false;
  };
  (append(args), ...);
  (void)append;
  return out;
}

// An Error whose message is the formatted text.
template <class... Args>
Error Errorf(FormatString<Args...> format, const Args&... args) {
  std::string out;
  const format_internal::ArgRef refs[] = {format_internal::MakeArgRef(args)...,
                                          format_internal::ArgRef{}};
  format_internal::FormatArgs(out, format.Get(), refs, sizeof...(Args));
  return Error(std::move(out));
}

}  // namespace tarnwick
