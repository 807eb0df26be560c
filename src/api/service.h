#pragma once

#include <string>

#include "core/result.h"

namespace kelp::api {

// The operations the remote API offers, one per remote call. Its implementation is
// the amplifier façade; the gRPC endpoints call it from one thread per call, so
// implementations must be thread-safe.
class Service {
 public:
  virtual ~Service() = default;

  virtual Result<std::string> SayHello(const std::string& name) = 0;
};

}  // namespace kelp::api
