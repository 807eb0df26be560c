#pragma once

#include <string>

#include "api/service.h"

namespace kelp::api {

// The amplifier façade: the one Service implementation. Built once at start-up;
// holds no state of its own, so it is safe to call from any thread.
class AmpService final : public Service {
 public:
  explicit AmpService(std::string name) : name_(std::move(name)) {}

  Result<std::string> SayHello(const std::string& name) override;

 private:
  const std::string name_;
};

}  // namespace kelp::api
