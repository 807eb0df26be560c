/*
 * Keeps the connected log clients in a map keyed by address text and writes each device-log block
 * to all of them. Any thread may call in; mu guards the map, and every socket operation is posted
 * to the I/O context. WriteToTcpAll hands a WriteBatch to that thread and waits on it with a
 * deadline. It then removes every client the batch left unfinished.
 */
#include "tcplog/client_manager.h"

#include <asio/post.hpp>
#include <utility>

#include "core/console.h"
#include "nmp/nmp_errors.h"
#include "tcplog/write_batch.h"

namespace kelp::tcplog {
namespace {

constexpr const char* kNoClients = "Tcp Clients is 0";
// After the write bound the late clients are closed; their aborted writes report on the
// I/O thread at once, so this only matters when that thread has already ended.
constexpr std::chrono::seconds kCloseGrace{1};

}  // namespace

ClientManager::ClientManager(asio::io_context& ioc, std::chrono::milliseconds bound)
    : io(ioc), writeBound(bound) {}

bool ClientManager::AddClient(std::shared_ptr<TcpClient> conn) {
  std::lock_guard lk(mu);
  if (stopped) {
    conn->Close();
    return false;
  }
  console::Printf("客户端 {} 已连接.\n", conn->Addr());
  // A connection whose address is already registered replaces the earlier entry.
  clients[conn->Addr()] = std::move(conn);
  return true;
}

void ClientManager::RemoveClient(const std::string& addr) {
  std::lock_guard lk(mu);
  auto it = clients.find(addr);
  if (it == clients.end()) return;
  // Posted under mu so the I/O context is known to be running (Shutdown takes mu).
  asio::post(io, [conn = std::move(it->second)] { conn->Close(); });
  clients.erase(it);
  console::Printf("客户端 {} 已断开连接.\n", addr);
}

void ClientManager::RemoveClient(const TcpClient& conn) {
  std::lock_guard lk(mu);
  auto it = clients.find(conn.Addr());
  if (it == clients.end() || it->second.get() != &conn) return;
  asio::post(io, [c = std::move(it->second)] { c->Close(); });
  clients.erase(it);
  console::Printf("客户端 {} 已断开连接.\n", conn.Addr());
}

void ClientManager::CloseAll() {
  std::vector<std::string> addrs;
  {
    std::lock_guard lk(mu);
    // The addresses are copied first, and RemoveClient runs after mu is released, because
    // RemoveClient takes mu itself.
    for (const auto& [addr, conn] : clients) addrs.push_back(addr);
  }
  for (const auto& addr : addrs) RemoveClient(addr);
}

Result<void> ClientManager::WriteToTcpAll(ByteView data) {
  std::lock_guard send(sendMu);
  // data is only a view, so the batch gets its own copy of the block.
  Bytes block(data.begin(), data.end());
  std::shared_ptr<WriteBatch> batch;
  {
    std::lock_guard lk(mu);
    if (stopped || clients.empty()) return nmp::XportError(kNoClients);
    std::vector<std::shared_ptr<TcpClient>> targets;
    targets.reserve(clients.size());
    for (const auto& [addr, conn] : clients) targets.push_back(conn);
    batch = std::make_shared<WriteBatch>(std::move(targets), std::move(block));
    asio::post(io, [batch] { batch->Start(); });
  }
  const auto start = std::chrono::steady_clock::now();
  // Once the bound passes, the writes still pending are closed on the I/O thread, which aborts
  // them. The grace gives those aborts time to report before Unfinished is read.
  if (!batch->WaitUntil(start + writeBound)) {
    {
      std::lock_guard lk(mu);
      if (!stopped) asio::post(io, [batch] { batch->ClosePending(); });
    }
    batch->WaitUntil(start + writeBound + kCloseGrace);
  }
  const auto failed = batch->Unfinished();
  for (const auto& conn : failed) RemoveClient(*conn);
  // A single failed client fails the whole call, even though the other clients got the block.
  if (!failed.empty()) return nmp::XportError(kNoClients);
  return Ok();
}

void ClientManager::Shutdown() {
  std::lock_guard lk(mu);
  if (stopped) return;
  stopped = true;
  // The map is emptied under mu, and its connections are closed on the I/O thread without the
  // console lines that RemoveClient prints.
  asio::post(io, [all = std::exchange(clients, {})] {
    for (const auto& [addr, conn] : all) conn->Close();
  });
}

}  // namespace kelp::tcplog
