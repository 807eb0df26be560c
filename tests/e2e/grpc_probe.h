#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

namespace kelp::testing {

// A gRPC channel to the server under test on loopback.
std::shared_ptr<grpc::Channel> Connect(int port);

// Raw calls with serialized protobuf bytes, for methods that have no generated stub here.
struct RawReply {
  grpc::Status status;
  std::string bytes;  // the (first) response message
};
RawReply RawUnary(grpc::Channel& ch, const std::string& method, const std::string& request);
RawReply RawBidiFirst(grpc::Channel& ch, const std::string& method, const std::string& request);

}  // namespace kelp::testing
