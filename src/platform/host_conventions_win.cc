/*
 * Chooses gRPC's native resolver unless GRPC_DNS_RESOLVER is already set.
 */
#include "platform/environment.h"
#include "platform/host_conventions.h"

namespace kelp::platform {

void UseSystemNameResolver() {
  if (!GetEnv("GRPC_DNS_RESOLVER")) SetEnv("GRPC_DNS_RESOLVER", "native");
}

}  // namespace kelp::platform
