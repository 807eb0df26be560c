#pragma once

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kelp {

// An error value: a message text plus a kind for the few cases callers tell apart.
// Cheap to copy; immutable once built.
struct Error {
  enum class Kind {
    kGeneric,
    kRspTimeout,       // no response within the transaction's time-out
    kSesnAlreadyOpen,  // the session slot is taken
    kSesnClosed,       // the session is not open
    kXport,            // the transport failed
    kNewt,             // a management-layer error with an optional parent
  };

  Kind kind = Kind::kGeneric;
  std::string msg;
  std::shared_ptr<const Error> parent;  // the error this one wraps, if any
  std::string stackTrace;               // filled by the management layer only

  Error() = default;
  explicit Error(std::string text, Kind k = Kind::kGeneric) : kind(k), msg(std::move(text)) {}

  const std::string& Message() const { return msg; }
  bool Is(Kind k) const { return kind == k; }
};

// A failed system call: "what: " and the text of the current errno.
inline Error SystemError(std::string_view what) {
  return Error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace kelp
