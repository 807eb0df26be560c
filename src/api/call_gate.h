#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelp::api {

// Decides whether a call to one of our services may go on. Open by default; with a
// token every call must carry the metadata "authorization: Bearer <token>". Every
// handler of every service of ours asks it first (the standard health and reflection
// services do not: they reveal no state and change nothing). Only a digest of the
// expected header is kept, and presented headers are compared with it in constant time.
// Thread-safe once built.
class CallGate {
 public:
  CallGate() = default;  // admits every call

  // A gate that wants the token held in `path` (its first line, surrounding blanks
  // dropped). A missing, empty or (on POSIX) not owner-only file is an error.
  static Result<CallGate> FromTokenFile(const std::string& path);
  // A gate that wants `token` (not empty).
  static CallGate WithToken(std::string_view token);

  bool Open() const { return !expected_; }

  // OK when the call may go on. Otherwise UNAUTHENTICATED, after one console line naming
  // the peer and `method` (the full method name, "/kelp.Greeter/SayHello").
  grpc::Status Admit(const grpc::ServerContextBase& ctx, std::string_view method) const;

 private:
  using Digest = std::array<unsigned char, 32>;
  std::optional<Digest> expected_;  // of the whole header value, "Bearer <token>"
};

}  // namespace kelp::api
