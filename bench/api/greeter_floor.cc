// The floor of the remote-call benchmark: a bare kelp.Greeter on gRPC's callback API that
// answers every method at once with a fixed reply. It is what a server of this proto costs
// on this machine with nothing behind it. Listens on the port given as its one argument,
// prints "floor serving" once it does, and serves until killed.

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include <cstdio>
#include <string>

#include "kelp.grpc.pb.h"

namespace {

using grpc::CallbackServerContext;
using grpc::ServerUnaryReactor;

// Finishes the call with OK on the context's default reactor and returns that reactor, so each
// handler fills its reply first and then completes the call in the handler thread itself, with no
// further callbacks.
ServerUnaryReactor* Done(CallbackServerContext* ctx) {
  auto* r = ctx->DefaultReactor();
  r->Finish(grpc::Status::OK);
  return r;
}

// The fixed status string that every Amp* method's reply carries.
void Okay(kelp::AmpStatus* reply) { reply->set_status("okay"); }

// Every method overrides the callback service with a fixed reply that needs no state, so calls
// from any number of threads never contend on anything in this class.
class FloorGreeter final : public kelp::Greeter::CallbackService {
  using Empty = google::protobuf::Empty;

 public:
  ServerUnaryReactor* SayHello(CallbackServerContext* ctx, const kelp::HelloRequest* req,
                               kelp::HelloReply* reply) override {
    // The only reply that depends on the request: a name of "bench" comes back as "benchtest".
    reply->set_message(req->name() + "test");
    return Done(ctx);
  }
  ServerUnaryReactor* GetPortList(CallbackServerContext* ctx, const Empty*,
                                  kelp::PortList* reply) override {
    // A fixed path, whatever ports the machine actually has.
    reply->add_ports("/dev/ttyUSB0");
    return Done(ctx);
  }
  ServerUnaryReactor* SerialSetName(CallbackServerContext* ctx, const kelp::SerialName*,
                                    kelp::SerialStatus* reply) override {
    reply->set_status(true);
    reply->set_error("Okay");
    return Done(ctx);
  }
  ServerUnaryReactor* SerialGetName(CallbackServerContext* ctx, const Empty*,
                                    kelp::SerialName* reply) override {
    reply->set_name("/dev/ttyUSB0");
    return Done(ctx);
  }
  ServerUnaryReactor* SerialOpen(CallbackServerContext* ctx, const Empty*,
                                 kelp::SerialStatus* reply) override {
    reply->set_status(true);
    return Done(ctx);
  }
  ServerUnaryReactor* SerialClose(CallbackServerContext* ctx, const Empty*,
                                  kelp::SerialStatus* reply) override {
    reply->set_status(true);
    return Done(ctx);
  }
  ServerUnaryReactor* SerialWrite(CallbackServerContext* ctx, const kelp::SerialData*,
                                  kelp::SerialStatus* reply) override {
    reply->set_error("okay");
    return Done(ctx);
  }
  // Replies with an empty SerialData message.
  ServerUnaryReactor* SerialRead(CallbackServerContext* ctx, const kelp::SerialData*,
                                 kelp::SerialData*) override {
    return Done(ctx);
  }
  ServerUnaryReactor* AmpGainSet(CallbackServerContext* ctx, const kelp::AmpGain*,
                                 kelp::AmpStatus* reply) override {
    Okay(reply);
    return Done(ctx);
  }
  ServerUnaryReactor* AmpBiquadSet(CallbackServerContext* ctx, const kelp::AmpBiquad*,
                                   kelp::AmpStatus* reply) override {
    Okay(reply);
    return Done(ctx);
  }
  ServerUnaryReactor* AmpBiquadsSet(CallbackServerContext* ctx, const kelp::AmpBiquads*,
                                    kelp::AmpStatus* reply) override {
    Okay(reply);
    return Done(ctx);
  }
  ServerUnaryReactor* AmpMixerSet(CallbackServerContext* ctx, const kelp::AmpMixer*,
                                  kelp::AmpStatus* reply) override {
    Okay(reply);
    return Done(ctx);
  }
  ServerUnaryReactor* AmpLimitSet(CallbackServerContext* ctx, const kelp::AmpLimit*,
                                  kelp::AmpStatus* reply) override {
    Okay(reply);
    return Done(ctx);
  }
  ServerUnaryReactor* AmpDelaySet(CallbackServerContext* ctx, const kelp::AmpDelay*,
                                  kelp::AmpStatus* reply) override {
    Okay(reply);
    return Done(ctx);
  }
  ServerUnaryReactor* AmpFlashCmd(CallbackServerContext* ctx, const kelp::AmpFlash*,
                                  kelp::AmpStatus* reply) override {
    Okay(reply);
    return Done(ctx);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is required; a wrong count exits with 2, which keeps it apart from the
  // exit code 1 for a port that cannot be bound.
  if (argc != 2) {
    std::fprintf(stderr, "usage: greeter_floor PORT\n");
    return 2;
  }
  // The same server set-up as kelp-amp's: health and reflection registered, no TLS.
  grpc::EnableDefaultHealthCheckService(true);
  // This must run before the ServerBuilder is constructed, since the builder takes up registered
  // plugins when it is created.
  grpc::reflection::InitProtoReflectionServerBuilderPlugin();
  // Lives on main's stack; it outlives the server because Wait below only returns when the server
  // shuts down.
  FloorGreeter greeter;
  grpc::ServerBuilder builder;
  // With port reuse off, binding a port that another process already holds fails instead of
  // sharing it, and BuildAndStart then returns null.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Listens on every interface at the given port, with no TLS.
  builder.AddListeningPort(std::string("[::]:") + argv[1], grpc::InsecureServerCredentials());
  builder.RegisterService(&greeter);
  auto server = builder.BuildAndStart();
  // BuildAndStart returns null when the listening port cannot be bound.
  if (!server) {
    std::fprintf(stderr, "greeter_floor: cannot listen on port %s\n", argv[1]);
    return 1;
  }
  // The launching benchmark waits for this exact line; the flush is needed because piped stdout is
  // buffered and the line would otherwise stay unsent.
  std::printf("floor serving\n");
  std::fflush(stdout);
  // Blocks until the process is killed.
  server->Wait();
  return 0;
}
