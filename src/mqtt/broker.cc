/*
 * Runs the broker's network side on one asio io_context. Listen binds the acceptors synchronously.
 * Serve posts the first accepts and the $SYS publisher start onto io, then starts the thread that
 * runs it. Each accepted socket becomes a Connection registered with BrokerCore. Stop posts the
 * shutdown of acceptors, publisher and connections onto that same thread, releases the work guard
 * and joins, so while serving, protocol state is touched only from the I/O thread.
 */
#include "mqtt/broker.h"

#include <asio/post.hpp>
#include <system_error>

#include "core/thread_name.h"
#include "core/thread_start.h"
#include "mqtt/broker_core.h"
#include "mqtt/connection.h"
#include "mqtt/sys_publisher.h"
#include "platform/listen_address.h"
#include "platform/listen_scope.h"

namespace kelp::mqtt {
namespace {

constexpr std::chrono::milliseconds kAcceptRetry{100};

Error ListenError(const std::error_code& ec) { return Error("listen: " + ec.message()); }

}  // namespace

Broker::Broker(BrokerSettings s)
    : settings(std::move(s)),
      core(std::make_unique<BrokerCore>(settings, io)),
      sys(std::make_unique<SysPublisher>(io, *core, settings.sysInterval)) {}

Broker::~Broker() { Stop(); }

Result<void> Broker::Listen() {
  std::error_code ec;
  if (settings.host.empty()) {
    // An empty host leaves address choice to OpenListeners, which fills the acceptor list itself.
    ec = platform::OpenListeners(io, settings.port, acceptors);
  } else {
    const auto addr = asio::ip::make_address(settings.host, ec);
    if (ec) return ListenError(ec);
    const asio::ip::tcp::endpoint ep(addr, settings.port);
    asio::ip::tcp::acceptor& acceptor = acceptors.emplace_back(io);
    acceptor.open(ep.protocol(), ec);
    // Each step runs only if the previous one succeeded; any failure clears the list so no
    // half-set-up acceptor remains.
    if (!ec) ec = platform::ClaimListenAddress(acceptor, ep.port());
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) acceptors.clear();
  }
  if (ec) return ListenError(ec);
  // Reports the first acceptor's port; with port 0 this is the ephemeral port the system chose.
  boundPort = acceptors.front().local_endpoint(ec).port();
  return Ok();
}

Result<void> Broker::Serve() {
  std::lock_guard lock(mu);
  // A stopped broker cannot be started again, since Stop has already closed what it would serve.
  if (serving || stopped) return Error("broker already started");
  // Keeps io.run() from returning while nothing is pending, for example before any client
  // connects.
  work.emplace(io.get_executor());
  // Queued before the thread exists, so the first accepts and the publisher start run on the I/O
  // thread once run() begins.
  asio::post(io, [this] {
    for (auto& acceptor : acceptors) Accept(acceptor);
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
  // Without an I/O thread nothing else touches the acceptors, so they are closed directly here.
  if (!serving) {
    CloseAcceptors();
    return;
  }
  // Posted rather than done here because acceptors and connections are only touched on the I/O
  // thread.
  asio::post(io, [this] {
    CloseAcceptors();
    sys->Stop();
    core->CloseAll();
  });
  work.reset();  // run() returns once the aborted operations have completed
  thread.join();
}

std::uint16_t Broker::Port() const { return boundPort; }

void Broker::CloseAcceptors() {
  std::error_code ignored;
  for (auto& acceptor : acceptors) acceptor.close(ignored);
}

void Broker::Accept(asio::ip::tcp::acceptor& acceptor) {
  acceptor.async_accept(io, [this, &acceptor](std::error_code ec, Connection::Socket socket) {
    // Closing cancels a pending accept with operation_aborted; the is_open check also catches an
    // accept that completed just before the close.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or similar: try again shortly instead of spinning. Stop
      // closes the acceptor, so a pending retry ends by itself.
      auto retry = std::make_shared<asio::steady_timer>(io, kAcceptRetry);
      // The handler holds a copy of the timer's shared_ptr, which keeps the timer alive until it
      // fires.
      retry->async_wait([this, retry, &acceptor](std::error_code wec) {
        if (!wec && acceptor.is_open()) Accept(acceptor);
      });
      return;
    }
    auto conn = std::make_shared<Connection>(std::move(socket), *core);
    core->Register(conn);
    conn->Start();
    // Re-armed only after the connection is handed off, so each acceptor has at most one accept
    // pending.
    Accept(acceptor);
  });
}

}  // namespace kelp::mqtt
