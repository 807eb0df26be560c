/*
 * Starts and runs the gRPC server. StartGRPCServer first parses the port and checks that it can be
 * bound, so a failure is logged with the system's reason and ends the process. It then registers
 * the Greeter and Monitor services behind one call gate and chosen transport, and blocks while
 * serving. LoadGrpcAccess builds the GrpcAccess that StartGRPCServer takes. When Wait returns, one
 * error is offered to the termination channel.
 */
#include "api/grpc_server.h"

#include <fmt/format.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include <asio/ip/tcp.hpp>
#include <charconv>
#include <vector>

#include "api/endpoints.h"
#include "api/monitor.h"
#include "api/server_credentials.h"
#include "core/console.h"
#include "platform/listen_scope.h"
#include "platform/process_end.h"

namespace kelp::api {
namespace {

// Accepts only decimal digits that cover the whole string, 0 to 65535. For example "5001" gives
// 5001, while "", "50a1", " 5001", "+5001" or "70000" give the error, since from_chars takes no
// sign or leading space.
Result<unsigned short> ParsePort(const std::string& port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  auto [p, ec] = std::from_chars(port.data(), end, value);
  if (port.empty() || ec != std::errc() || p != end || value > 65535)
    return Unexpected(Error("listen tcp: address " + port + ": invalid port"));
  return static_cast<unsigned short>(value);
}

// Logs the reason and ends the process with status 1. It never returns, so callers need no path
// after it.
[[noreturn]] void FailListen(const log::Logger& logger, const std::string& port,
                             const std::string& why) {
  logger.Error(fmt::format("Failed to listen on port {}: {}", port, why));
  platform::EndProcess(1);
}

}  // namespace

// Binds a throwaway set of acceptors for the parsed port. They are destroyed with the vector on
// return, which releases the port again before gRPC binds it.
Result<void> ProbeListen(const std::string& port) {
  auto num = ParsePort(port);
  if (!num) return Unexpected(num.error());
  asio::io_context io;
  std::vector<asio::ip::tcp::acceptor> acceptors;
  const std::error_code ec = platform::OpenListeners(io, *num, acceptors);
  if (ec) return Unexpected(Error(fmt::format("listen tcp :{}: bind: {}", port, ec.message())));
  return Ok();
}

Result<GrpcAccess> LoadGrpcAccess(const std::string& tokenFile, const std::string& tlsCertFile,
                                  const std::string& tlsKeyFile) {
  GrpcAccess access;
  // An empty token file name keeps the default gate. Credentials are always resolved, so with no
  // TLS files they come back insecure.
  if (!tokenFile.empty()) {
    auto gate = CallGate::FromTokenFile(tokenFile);
    if (!gate) return gate.error();
    access.gate = *gate;
  }
  auto creds = ServerCredentialsFrom(tlsCertFile, tlsKeyFile);
  if (!creds) return creds.error();
  access.credentials = *creds;
  return access;
}

void StartGRPCServer(Service& service, state::StateHub& hub, const std::string& port,
                     const GrpcAccess& access, const log::Logger& logger, Chan<Error>& term) {
  // gRPC reports no reason when it cannot bind, so find it out first the way it will bind.
  if (auto r = ProbeListen(port); !r) FailListen(logger, port, r.error().Message());

  // Both must be set before the ServerBuilder is created, so that the health and reflection
  // services join this server.
  grpc::EnableDefaultHealthCheckService(true);
  grpc::reflection::InitProtoReflectionServerBuilderPlugin();
  auto greeter = NewServer(service, access.gate);
  auto monitor = NewMonitor(hub, access.gate);
  grpc::ServerBuilder builder;
  // Without this, a second server could silently share the port.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // A null pointer means plain HTTP/2. ServerCredentialsFrom returns insecure credentials itself,
  // so this only matters for a default-built GrpcAccess.
  const auto credentials =
      access.credentials ? access.credentials : grpc::InsecureServerCredentials();
  // Adds one listening port per address text of the current listen scope. value() cannot fail here
  // because ProbeListen already parsed the same string.
  for (const auto& address :
       platform::ListenAddressTexts(platform::CurrentListenScope(), ParsePort(port).value()))
    builder.AddListeningPort(address, credentials);
  builder.RegisterService(greeter.get());
  builder.RegisterService(monitor.get());
  // Null when the server cannot start, for example when a port cannot be bound; the probe above is
  // there to report the reason first.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) FailListen(logger, port, "bind: the gRPC server could not listen");

  logger.Info("Authentication gRPC service started, exposed port " + port);
  // Blocks until the server is shut down elsewhere; only then is the stop reason posted to term.
  server->Wait();
  term.try_send(Error("grpc: the server has been stopped"));
  console::Write("defer start");
}

}  // namespace kelp::api
