// Error values: every operation that can fail returns one; nothing is thrown
// across module boundaries.  An Error either holds no failure or a kind and
// a message text.  The kind is for the code (callers branch on it, never on
// the wording); the text is for the operator.  Stages compose their wording
// by wrapping: Wrap("заливка бинаря", inner) reads "заливка бинаря: <inner
// text>" and keeps the inner kind.  An Error cannot be dropped unread
// ([[nodiscard]]): a deliberate drop is static_cast<void>(...) with a
// comment saying why.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace torlen {

class [[nodiscard]] Error {
 public:
  /// What went wrong, as far as a caller may act on it.
  enum class Kind {
    kNone,       // no failure
    kFailed,     // a step failed; the text says why
    kClosed,     // the session with the router has ended
    kTimeout,    // the router did not answer, or stopped taking data, in time
    kIo,         // a read or write of a channel or a local file failed
    kRefused,    // the router, its SSH server or its panel said no
    kBadAnswer,  // the router answered something that makes no sense
    kHostKey,    // the router showed another SSH key than the one stored
    kKeyStore,   // the local store of router keys cannot be used
  };

  /// No error.
  Error() = default;

  /// A failure of the given kind (not kNone) with the given message text.
  /// The kind is given where the fault is known: there is no default.
  static Error New(Kind kind, std::string text) { return Error(kind, std::move(text)); }

  /// "prefix: inner", of the inner error's kind.  Wrapping no error gives
  /// no error.
  static Error Wrap(std::string_view prefix, const Error& inner) {
    if (inner.ok()) return Error();
    std::string text(prefix);
    text += ": ";
    text += inner.text_;
    return Error(inner.kind_, std::move(text));
  }

  bool ok() const { return kind_ == Kind::kNone; }
  /// True when this holds a failure.
  explicit operator bool() const { return !ok(); }

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }

  /// The message text; empty when there is no error.
  const std::string& text() const { return text_; }

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  Error(Kind kind, std::string text)
      : kind_(kind == Kind::kNone ? Kind::kFailed : kind), text_(std::move(text)) {}

  Kind kind_ = Kind::kNone;
  std::string text_;
};

}  // namespace torlen
