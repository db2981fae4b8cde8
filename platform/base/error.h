#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// What an error is, for callers that must tell errors apart. Kinds are
// compared by address, never by text: define each one once, as a constant.
struct ErrorKind {
  const char* name;
};

// A failure as a value: its text, and optionally the kind it belongs to and a
// numeric code whose meaning the kind defines (an HTTP status, for instance).
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(const ErrorKind& kind, std::string text, int code = 0)
      : text_(std::move(text)), kind_(&kind), code_(code) {}

  const std::string& Text() const { return text_; }
  const ErrorKind* Kind() const { return kind_; }
  bool Is(const ErrorKind& kind) const { return kind_ == &kind; }
  int Code() const { return code_; }

 private:
  std::string text_;
  const ErrorKind* kind_ = nullptr;
  int code_ = 0;
};

// The outcome of an operation: a value (or nothing) on success, an Error otherwise.
template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }

inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace platform
