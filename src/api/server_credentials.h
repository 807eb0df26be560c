#pragma once

#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>

#include "core/result.h"

namespace kelp::api {

// The gRPC port's transport: insecure when neither file is named; TLS with the PEM
// certificate (chain) and private key when both are. Naming one without the other, or a
// file that cannot be read, is an error.
Result<std::shared_ptr<grpc::ServerCredentials>> ServerCredentialsFrom(const std::string& certFile,
                                                                       const std::string& keyFile);

}  // namespace kelp::api
