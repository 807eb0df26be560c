#include "platform/host_conventions.h"

namespace kelp::platform {

// gRPC's default resolver serves Linux as the system's does.
void UseSystemNameResolver() {}

}  // namespace kelp::platform
