#pragma once

#include <memory>

#include "api/service.h"
#include "kelp.grpc.pb.h"

namespace kelp::api {

// Builds the kelp.Greeter implementation over `service`: each method decodes its request
// into plain values, makes one Service call and encodes the reply. Stateless apart from
// the service reference, so it serves concurrent calls. `service` must outlive it.
std::unique_ptr<Greeter::Service> NewServer(Service& service);

}  // namespace kelp::api
