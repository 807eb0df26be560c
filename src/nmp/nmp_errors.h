#pragma once

// The error values of the management protocol and the transports. Each constructor
// returns a kelp::Error of the matching kind whose message is the given text.

#include <string>

#include "core/error.h"

namespace kelp::nmp {

inline Error RspTimeoutError(std::string text) {
  return Error(std::move(text), Error::Kind::kRspTimeout);
}
inline Error SesnAlreadyOpenError(std::string text) {
  return Error(std::move(text), Error::Kind::kSesnAlreadyOpen);
}
inline Error SesnClosedError(std::string text) {
  return Error(std::move(text), Error::Kind::kSesnClosed);
}
inline Error XportError(std::string text) { return Error(std::move(text), Error::Kind::kXport); }

inline bool IsRspTimeout(const Error& e) { return e.Is(Error::Kind::kRspTimeout); }

// A NewtError with no parent whose stackTrace holds the call stack of the calling
// thread (at most 65,536 bytes).
Error NewNewtError(std::string text);

// Follows the parents of NewtErrors down to the innermost cause and returns a new
// NewtError with that cause's message and the cause as parent.
Error ChildNewtError(const Error& err);

}  // namespace kelp::nmp
