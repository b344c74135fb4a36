// Errors as values: every fallible operation returns Result<T> (or
// Result<void>) and the caller decides whether to log, wrap or pass it on.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace tarnwick {

// What a caller may branch on. Most errors are kOther: their message is all
// anybody needs.
enum class ErrorKind {
  kOther,
  kNotFound,
  kEndOfFile,
  kAlreadyExists,
  kInvalidArgument,
  kPermissionDenied,
  kCancelled,
  kTimeout,
  kCorrupt,
  kTooLarge,  // an answer or a listing past its bound
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // The text that "%v" prints.
  const std::string& Message() const { return message_; }
  ErrorKind Kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

  // A new error that carries this one's kind under another message, as used
  // when wrapping ("Could not store x: %v").
  Error WithMessage(std::string message) const { return Error(std::move(message), kind_); }

 private:
  std::string message_;
  ErrorKind kind_;
};

// Whether asking again later may succeed: a refused or lost connection, a
// time-out, a download cut short. A file that is gone, not permitted or not
// valid stays that way until somebody changes it.
inline bool MayPass(const Error& error) {
  switch (error.Kind()) {
    case ErrorKind::kNotFound:
    case ErrorKind::kPermissionDenied:
    case ErrorKind::kInvalidArgument:
    case ErrorKind::kCorrupt:
      return false;
    default:
      return true;
  }
}

template <class T>
using Result = std::expected<T, Error>;

// Result<void> helpers, so that `return Ok();` and `return Fail(err);` read
// the same in every module.
inline Result<void> Ok() { return {}; }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

// The system's text for an errno value ("No such file or directory"), with
// the kind derived from the number where one fits.
Error ErrnoError(int errnoValue);
// The same, prefixed like "open /x: No such file or directory".
Error ErrnoError(const std::string& context, int errnoValue);

}  // namespace tarnwick
