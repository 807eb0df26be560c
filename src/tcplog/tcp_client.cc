/*
 * Wraps one accepted socket for use on the I/O thread. It provides an endless read loop that
 * prints whatever arrives and reports the first failure, whole-block writes, and the address text
 * that keys clients in the manager.
 */
#include "tcplog/tcp_client.h"

#include <asio/buffer.hpp>
#include <asio/write.hpp>
#include <string_view>
#include <utility>

#include "core/console.h"

namespace kelp::tcplog {

TcpClient::TcpClient(asio::ip::tcp::socket s, std::string remoteAddr)
    : socket(std::move(s)), addr(std::move(remoteAddr)) {}

void TcpClient::StartReading(std::function<void(TcpClient&)> onFail) {
  onReadFail = std::move(onFail);
  readSome();
}

void TcpClient::readSome() {
  socket.async_read_some(
      asio::buffer(readBuf), [self = shared_from_this()](std::error_code ec, std::size_t n) {
        if (ec) {
          console::Printf("接收客户端 {} 数据出错: {}\n", self->addr, ec.message());
          self->Close();
          // exchange clears the handler before it runs, so it runs at most once.
          if (auto fail = std::exchange(self->onReadFail, nullptr)) fail(*self);
          return;
        }
        console::Printf("接收到客户端 {} 数据: {}\n", self->addr,
                        std::string_view(self->readBuf.data(), n));
        self->readSome();
      });
}

void TcpClient::Write(std::shared_ptr<const Bytes> block, WriteHandler done) {
  auto buf = asio::buffer(*block);
  asio::async_write(socket, buf,
                    [self = shared_from_this(), block = std::move(block), done = std::move(done)](
                        std::error_code ec, std::size_t) { done(ec); });
}

void TcpClient::Close() {
  std::error_code ignored;
  socket.close(ignored);
}

std::string AddressText(const asio::ip::tcp::endpoint& ep) {
  auto ip = ep.address();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  }
  const std::string host = ip.to_string();
  const std::string port = std::to_string(ep.port());
  return ip.is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

}  // namespace kelp::tcplog
