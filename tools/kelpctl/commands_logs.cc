// The device-log stream: the server forwards the amplifier's device-log packets to
// every client of its TCP log port; this copies them to standard output until Ctrl+C.

#include <array>
#include <asio.hpp>
#include <csignal>
#include <cstdio>

#include "commands.h"
#include "platform/console_setup.h"
#include "terminal.h"

namespace kelp::kelpctl {
namespace {

// "host:port" or "[v6]:port" -> host.
std::string HostOf(const std::string& server) {
  if (!server.empty() && server[0] == '[') return server.substr(1, server.find(']') - 1);
  return server.substr(0, server.rfind(':'));
}

// Reads until the peer closes, an error, or an interrupt; one thread runs it all.
class LogStream {
 public:
  LogStream(asio::io_context& io, asio::ip::tcp::socket& sock)
      : sock_(sock), signals_(io, SIGINT) {}

  void Start() {
    signals_.async_wait([this](const std::error_code& ec, int) {
      if (ec) return;
      interrupted_ = true;
      std::error_code ignored;
      sock_.close(ignored);
    });
    read();
  }
  bool Interrupted() const { return interrupted_; }
  const std::error_code& EndReason() const { return end_; }

 private:
  void read() {
    sock_.async_read_some(asio::buffer(buf_), [this](const std::error_code& ec, std::size_t n) {
      if (n > 0) {
        std::fwrite(buf_.data(), 1, n, stdout);
        std::fflush(stdout);
      }
      if (ec) {
        end_ = ec;
        signals_.cancel();
        return;
      }
      read();
    });
  }

  asio::ip::tcp::socket& sock_;
  asio::signal_set signals_;
  std::array<char, 4096> buf_{};
  bool interrupted_ = false;
  std::error_code end_;
};

}  // namespace

int CmdLogs(const std::string& server, int logPort) {
  const std::string host = HostOf(server);
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::error_code ec;
  const auto endpoints = resolver.resolve(host, std::to_string(logPort), ec);
  if (ec) return Fail(kExitUnreachable, "logs: cannot resolve " + host + ": " + ec.message());
  asio::ip::tcp::socket sock(io);
  asio::connect(sock, endpoints, ec);
  if (ec)
    return Fail(kExitUnreachable, "logs: cannot reach the log stream at " + host + ":" +
                                      std::to_string(logPort) + " (" + ec.message() + ")");
  std::fprintf(stderr, "kelpctl: streaming device logs from %s:%d; Ctrl+C stops\n", host.c_str(),
               logPort);
  LogStream stream(io, sock);
  stream.Start();
  io.run();
  if (stream.Interrupted()) return kExitOk;
  return Fail(kExitUnreachable,
              "logs: the server ended the log stream (" + stream.EndReason().message() + ")");
}

}  // namespace kelp::kelpctl
