#include "mqtt/broker.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <system_error>

#include "core/thread_name.h"
#include "core/thread_start.h"
#include "mqtt/broker_core.h"
#include "mqtt/connection.h"
#include "mqtt/sys_publisher.h"
#include "platform/listen_address.h"

namespace kelp::mqtt {
namespace {

constexpr std::chrono::milliseconds kAcceptRetry{100};

Error ListenError(const std::error_code& ec) { return Error("listen: " + ec.message()); }

}  // namespace

Broker::Broker(BrokerSettings s)
    : settings(std::move(s)),
      core(std::make_unique<BrokerCore>(settings, io)),
      sys(std::make_unique<SysPublisher>(io, *core, settings.sysInterval)),
      acceptor(io),
      acceptRetry(io) {}

Broker::~Broker() { Stop(); }

Result<void> Broker::Listen() {
  std::error_code ec;
  asio::ip::tcp::endpoint ep;
  if (settings.host.empty()) {
    // Every local address: a dual-stack IPv6 socket, or IPv4 where there is no IPv6.
    ep = asio::ip::tcp::endpoint(asio::ip::tcp::v6(), settings.port);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      std::error_code ignored;
      acceptor.close(ignored);
      ep = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), settings.port);
      ec.clear();
      acceptor.open(ep.protocol(), ec);
    }
  } else {
    const auto addr = asio::ip::make_address(settings.host, ec);
    if (ec) return ListenError(ec);
    ep = asio::ip::tcp::endpoint(addr, settings.port);
    acceptor.open(ep.protocol(), ec);
  }
  if (!ec) ec = platform::ClaimListenAddress(acceptor, ep.port());
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
    return ListenError(ec);
  }
  boundPort = acceptor.local_endpoint(ec).port();
  return Ok();
}

Result<void> Broker::Serve() {
  std::lock_guard lock(mu);
  if (serving || stopped) return Error("broker already started");
  work.emplace(io.get_executor());
  asio::post(io, [this] {
    if (acceptor.is_open()) Accept();
    sys->Start();
  });
  try {
    thread = NewThread([this] {
      NameThisThread("mqtt-broker");
      io.run();
    });
  } catch (const std::system_error& e) {
    work.reset();
    return Error(e.what());
  }
  serving = true;
  return Ok();
}

void Broker::Stop() {
  std::lock_guard lock(mu);
  if (stopped) return;
  stopped = true;
  if (!serving) {
    std::error_code ignored;
    acceptor.close(ignored);
    return;
  }
  asio::post(io, [this] {
    std::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    sys->Stop();
    core->CloseAll();
  });
  work.reset();  // run() returns once the aborted operations have completed
  thread.join();
}

std::uint16_t Broker::Port() const { return boundPort; }

void Broker::Accept() {
  acceptor.async_accept(io, [this](std::error_code ec, Connection::Socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or similar: try again shortly instead of spinning.
      acceptRetry.expires_after(kAcceptRetry);
      acceptRetry.async_wait([this](std::error_code wec) {
        if (!wec && acceptor.is_open()) Accept();
      });
      return;
    }
    auto conn = std::make_shared<Connection>(std::move(socket), *core);
    core->Register(conn);
    conn->Start();
    Accept();
  });
}

}  // namespace kelp::mqtt
