// Errors as values: a Portuguese message, an optional kind and the wrapped cause.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kelvra {

enum class ErrorKind {
  None,
  NoRows,           // the store found no record ("sql: no rows in result set")
  AlreadyResolved,  // a suggestion or approval was resolved before
  Canceled,         // the operation's stop token fired
  NotSupported,     // an adapter lacks the capability
  Invalid,          // bad input from outside
  Unavailable,      // an optional component is absent
  Conflict,         // the record is in a state that forbids the operation
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::None) : message_(std::move(message)), kind_(kind) {}

  // Full text: the message followed by ": <cause>" for every wrapped cause.
  std::string Text() const;
  const std::string& Message() const { return message_; }
  ErrorKind Kind() const { return kind_; }
  // True when this error or any cause in its chain has the kind.
  bool Is(ErrorKind kind) const;
  const Error* Cause() const { return cause_.get(); }

  friend Error Wrap(std::string message, Error cause);

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::None;
  std::shared_ptr<const Error> cause_;
};

// Wrap("summarizer falhou", e) prints "summarizer falhou: <text of e>".
Error Wrap(std::string message, Error cause);

// The store's not-found error.
Error NoRowsError();
inline constexpr std::string_view kNoRowsText = "sql: no rows in result set";

template <typename T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::None) {
  return tl::unexpected<Error>(Error(std::move(message), kind));
}
inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline Status Ok() { return {}; }

}  // namespace kelvra
