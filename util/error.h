// Error values: every operation that can fail returns one; nothing is thrown
// across module boundaries.  An Error either holds no failure ("<nil>") or a
// message text.  Stages compose their wording by wrapping: Wrap("заливка
// бинаря", inner) reads "заливка бинаря: <inner text>".
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace torlen {

class Error {
 public:
  /// No error.
  Error() = default;

  /// A failure with the given message text.
  static Error New(std::string text) { return Error(std::move(text)); }

  /// "prefix: inner". Wrapping no error gives no error.
  static Error Wrap(std::string_view prefix, const Error& inner) {
    if (inner.ok()) return Error();
    std::string text(prefix);
    text += ": ";
    text += inner.text_;
    return Error(std::move(text));
  }

  bool ok() const { return !failed_; }
  /// True when this holds a failure.
  explicit operator bool() const { return failed_; }

  /// The message text; empty when there is no error.
  const std::string& text() const { return text_; }

  /// The plain text form: the message, or "<nil>" for no error.
  std::string String() const { return failed_ ? text_ : std::string("<nil>"); }

  friend bool operator==(const Error& a, const Error& b) {
    return a.failed_ == b.failed_ && a.text_ == b.text_;
  }

 private:
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  bool failed_ = false;
  std::string text_;
};

}  // namespace torlen
