#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"
#include "tcplog/tcp_client.h"

namespace kelp::tcplog {

// The connected log clients, by remote address text, and the fan-out of device-log
// blocks to them. Owned (shared) by the listener that accepts the clients and by the
// TCP session; thread-safe. Sockets are touched only on the listener's I/O thread.
class ClientManager {
 public:
  ClientManager(asio::io_context& io, std::chrono::milliseconds writeBound);
  ClientManager(const ClientManager&) = delete;
  ClientManager& operator=(const ClientManager&) = delete;

  // Registers an accepted connection and prints that it connected (I/O thread). After
  // Shutdown the connection is closed instead and false returned.
  bool AddClient(std::shared_ptr<TcpClient> conn);
  // Closes and forgets the connection registered under `addr`, if any.
  void RemoveClient(const std::string& addr);
  // The same, but only while `conn` itself is the one registered under its address, so
  // a late failure of an old connection never removes a newer one.
  void RemoveClient(const TcpClient& conn);
  // RemoveClient for every registered address.
  void CloseAll();

  // Writes `data` whole to every registered client, all at once. Every client that
  // takes the block within the write bound gets it; a client whose write fails or
  // overruns the bound is closed and removed. Fails with XportError "Tcp Clients is 0"
  // when there is no client or any write failed. Concurrent calls are serialised so
  // blocks never interleave on a connection.
  Result<void> WriteToTcpAll(ByteView data);

  // Listener shutdown: closes every connection without the console lines and makes
  // later writes fail. Idempotent.
  void Shutdown();

 private:
  asio::io_context& io;
  const std::chrono::milliseconds writeBound;
  std::mutex sendMu;  // held for a whole WriteToTcpAll
  std::mutex mu;
  std::map<std::string, std::shared_ptr<TcpClient>> clients;  // guarded by mu
  bool stopped = false;                                       // guarded by mu
};

}  // namespace kelp::tcplog
