#include "tcplog/tcp_listener.h"

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <string>
#include <system_error>

#include "core/console.h"
#include "core/thread_name.h"
#include "platform/listen_address.h"

namespace kelp::tcplog {
namespace {

constexpr std::chrono::milliseconds kAcceptRetry{100};

}  // namespace

TcpListener::TcpListener(const TcpLogCfg& cfg)
    : acceptor(io), acceptRetry(io), clm(std::make_shared<ClientManager>(io, cfg.writeBound)) {}

TcpListener::~TcpListener() { Stop(); }

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(const TcpLogCfg& cfg) {
  std::unique_ptr<TcpListener> l(new TcpListener(cfg));
  if (const auto ec = l->bind(cfg.port)) {
    console::Line("Listen err:  " + ec.message());
    return Error("Listen err: " + ec.message() + " ");
  }
  l->work.emplace(l->io.get_executor());
  asio::post(l->io, [raw = l.get()] { raw->accept(); });
  try {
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
  std::error_code ec;
  // Every local address: a dual-stack IPv6 socket, or IPv4 where there is no IPv6.
  asio::ip::tcp::endpoint ep(asio::ip::tcp::v6(), wanted);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
    ep = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), wanted);
    ec.clear();
    acceptor.open(ep.protocol(), ec);
  }
  if (!ec) ec = platform::ClaimListenAddress(acceptor, ep.port());
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

void TcpListener::Stop() {
  std::lock_guard lk(mu);
  if (stopped) return;
  stopped = true;
  clm->Shutdown();
  if (!thread.joinable()) return;
  asio::post(io, [this] {
    std::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
  });
  work.reset();  // run() returns once the aborted operations have completed
  thread.join();
}

void TcpListener::accept() {
  acceptor.async_accept(peer, [this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      console::Line("Accept err:  " + ec.message());
      // Out of descriptors or similar: try again shortly instead of spinning.
      acceptRetry.expires_after(kAcceptRetry);
      acceptRetry.async_wait([this](std::error_code wec) {
        if (!wec && acceptor.is_open()) accept();
      });
      return;
    }
    auto conn = std::make_shared<TcpClient>(std::move(socket), AddressText(peer));
    // The manager outlives this thread (Stop joins it before the listener goes).
    if (clm->AddClient(conn))
      conn->StartReading([mgr = clm.get()](TcpClient& c) { mgr->RemoveClient(c); });
    accept();
  });
}

}  // namespace kelp::tcplog
