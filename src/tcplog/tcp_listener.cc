/*
 * Runs the log server. Listen binds the acceptors, queues the first accept on each of them and
 * starts one thread that runs the I/O context, which serves accepts, client reads and writes. A
 * work guard keeps the context running while it is idle. Stop shuts down the client manager,
 * closes the acceptors on the I/O thread, drops the guard and joins the thread; the destructor
 * calls Stop.
 */
#include "tcplog/tcp_listener.h"

#include <asio/post.hpp>
#include <string>
#include <system_error>

#include "core/console.h"
#include "core/thread_name.h"
#include "platform/listen_scope.h"

namespace kelp::tcplog {
namespace {

constexpr std::chrono::milliseconds kAcceptRetry{100};

}  // namespace

TcpListener::TcpListener(const TcpLogCfg& cfg)
    : clm(std::make_shared<ClientManager>(io, cfg.writeBound)) {}

TcpListener::~TcpListener() { Stop(); }

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(const TcpLogCfg& cfg) {
  std::unique_ptr<TcpListener> l(new TcpListener(cfg));
  if (const auto ec = l->bind(cfg.port)) {
    console::Line("Listen err:  " + ec.message());
    return Error("Listen err: " + ec.message() + " ");
  }
  // Without the guard, run() would return as soon as no operation was pending.
  l->work.emplace(l->io.get_executor());
  asio::post(l->io, [raw = l.get()] {
    for (auto& acceptor : raw->acceptors) raw->accept(acceptor);
  });
  try {
    // raw stays valid because the listener lives on the heap and Stop joins this thread before the
    // listener is destroyed.
    l->thread = std::jthread([raw = l.get()] {
      NameThisThread("tcp-log");
      raw->io.run();
    });
  } catch (const std::system_error& e) {
    l->work.reset();
    return Error(std::string("Listen err: ") + e.what() + " ");
  }
  return l;
}

std::error_code TcpListener::bind(std::uint16_t wanted) {
  std::error_code ec = platform::OpenListeners(io, wanted, acceptors);
  // This is the port actually bound, read back from the first acceptor.
  if (!ec) port = acceptors.front().local_endpoint(ec).port();
  return ec;
}

void TcpListener::Stop() {
  std::lock_guard lk(mu);
  if (stopped) return;
  stopped = true;
  clm->Shutdown();
  // Without the thread nothing runs the context, so there is nothing to close or join.
  if (!thread.joinable()) return;
  asio::post(io, [this] {
    std::error_code ignored;
    for (auto& acceptor : acceptors) acceptor.close(ignored);
  });
  work.reset();  // run() returns once the aborted operations have completed
  thread.join();
}

void TcpListener::accept(asio::ip::tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](std::error_code ec, asio::ip::tcp::socket socket) {
    // An acceptor closed by Stop ends this accept chain without printing anything.
    if (!acceptor.is_open()) return;
    if (ec) {
      console::Line("Accept err:  " + ec.message());
      // Out of descriptors or similar: try again shortly instead of spinning. Stop
      // closes the acceptor, so a pending retry ends by itself.
      auto retry = std::make_shared<asio::steady_timer>(io, kAcceptRetry);
      retry->async_wait([this, retry, &acceptor](std::error_code wec) {
        if (!wec && acceptor.is_open()) accept(acceptor);
      });
      return;
    }
    std::error_code peerEc;
    const auto peer = socket.remote_endpoint(peerEc);
    auto conn = std::make_shared<TcpClient>(std::move(socket), AddressText(peer));
    // The manager outlives this thread (Stop joins it before the listener goes).
    if (clm->AddClient(conn))
      conn->StartReading([mgr = clm.get()](TcpClient& c) { mgr->RemoveClient(c); });
    // Accepting continues whether or not the manager took the connection.
    accept(acceptor);
  });
}

}  // namespace kelp::tcplog
