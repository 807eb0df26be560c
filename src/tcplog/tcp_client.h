#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "core/bytes.h"

namespace kelp::tcplog {

// One accepted log client: its socket, its address text and its reader, which shows
// what the client sends on the console. Kept alive by its pending operations and the
// client manager; every member function runs on the listener's I/O thread only.
class TcpClient : public std::enable_shared_from_this<TcpClient> {
 public:
  using WriteHandler = std::function<void(std::error_code)>;

  TcpClient(asio::ip::tcp::socket s, std::string remoteAddr);
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // The remote address text (see AddressText); fixed at accept.
  const std::string& Addr() const { return addr; }

  // Reads until the connection fails, printing every piece received; then prints the
  // error and calls `onFail` once.
  void StartReading(std::function<void(TcpClient&)> onFail);
  // Writes all of `block` (which must live until `done` runs) and calls `done`.
  void Write(std::shared_ptr<const Bytes> block, WriteHandler done);
  // Closes the socket; pending reads and writes complete with an error. Idempotent.
  void Close();

 private:
  void readSome();

  asio::ip::tcp::socket socket;
  const std::string addr;
  std::function<void(TcpClient&)> onReadFail;
  std::array<char, 1024> readBuf{};
};

// "a.b.c.d:port" for IPv4 (IPv4-mapped IPv6 included), "[v6]:port" otherwise.
std::string AddressText(const asio::ip::tcp::endpoint& ep);

}  // namespace kelp::tcplog
