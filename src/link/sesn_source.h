#pragma once

#include <memory>

#include "core/result.h"

namespace kelp::nmp {
class Sesn;
}

namespace kelp::link {

// What the parts of the link (tuning cache, command channel, update job) need from the
// link object, without depending on it: the management session and the closed flag.
class SesnSource {
 public:
  virtual ~SesnSource() = default;
  // The management session for transactions (created on first use).
  virtual Result<std::shared_ptr<nmp::Sesn>> GetSesn() = 0;
  // True while no amplifier port is open for management traffic.
  virtual bool IsClosing() const = 0;
};

}  // namespace kelp::link
