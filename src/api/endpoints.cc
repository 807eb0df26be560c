#include "api/endpoints.h"

#include "core/console.h"

namespace kelp::api {
namespace {

grpc::Status Unknown(const Error& e) { return grpc::Status(grpc::StatusCode::UNKNOWN, e.Message()); }

class GrpcServer final : public Greeter::Service {
 public:
  explicit GrpcServer(api::Service& svc) : svc_(svc) {}

  grpc::Status SayHello(grpc::ServerContext*, const HelloRequest* req, HelloReply* reply) override {
    console::Printf("Server decoderHello Request {} \r\n", req->ShortDebugString());
    auto r = svc_.SayHello(req->name());
    if (!r) return Unknown(r.error());
    reply->set_message(*r);
    return grpc::Status::OK;
  }

 private:
  api::Service& svc_;
};

}  // namespace

std::unique_ptr<Greeter::Service> NewServer(Service& service) { return std::make_unique<GrpcServer>(service); }

}  // namespace kelp::api
