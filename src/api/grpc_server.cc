#include "api/grpc_server.h"

#include <fmt/format.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <charconv>

#include "api/endpoints.h"
#include "api/monitor.h"
#include "core/console.h"
#include "platform/listen_address.h"
#include "platform/process_end.h"

namespace kelp::api {
namespace {

Result<unsigned short> ParsePort(const std::string& port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  auto [p, ec] = std::from_chars(port.data(), end, value);
  if (port.empty() || ec != std::errc() || p != end || value > 65535)
    return Unexpected(Error("listen tcp: address " + port + ": invalid port"));
  return static_cast<unsigned short>(value);
}

[[noreturn]] void FailListen(const log::Logger& logger, const std::string& port,
                             const std::string& why) {
  logger.Error(fmt::format("Failed to listen on port {}: {}", port, why));
  platform::EndProcess(1);
}

}  // namespace

Result<void> ProbeListen(const std::string& port) {
  auto num = ParsePort(port);
  if (!num) return Unexpected(num.error());
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  std::error_code ec;
  // Every local address: a dual-stack IPv6 socket, or IPv4 on a host without IPv6 (gRPC
  // binds its "[::]" address the same way).
  asio::ip::tcp::endpoint ep(asio::ip::tcp::v6(), *num);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
    ep = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), *num);
    ec.clear();
    acceptor.open(ep.protocol(), ec);
  }
  if (!ec) ec = platform::ClaimListenAddress(acceptor);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Unexpected(Error(fmt::format("listen tcp :{}: bind: {}", port, ec.message())));
  return Ok();
}

void StartGRPCServer(Service& service, state::StateHub& hub, const std::string& port,
                     const log::Logger& logger, Chan<Error>& term) {
  // gRPC reports no reason when it cannot bind, so find it out first the way it will bind.
  if (auto r = ProbeListen(port); !r) FailListen(logger, port, r.error().Message());

  grpc::EnableDefaultHealthCheckService(true);
  grpc::reflection::InitProtoReflectionServerBuilderPlugin();
  auto greeter = NewServer(service);
  auto monitor = NewMonitor(hub);
  grpc::ServerBuilder builder;
  // Without this, a second server could silently share the port.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort("[::]:" + port, grpc::InsecureServerCredentials());
  builder.RegisterService(greeter.get());
  builder.RegisterService(monitor.get());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) FailListen(logger, port, "bind: the gRPC server could not listen");

  logger.Info("Authentication gRPC service started, exposed port " + port);
  server->Wait();
  term.try_send(Error("grpc: the server has been stopped"));
  console::Write("defer start");
}

}  // namespace kelp::api
