#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"
#include "mqtt/packet.h"

namespace kelp::mqtt {

// A raw MQTT listener on 127.0.0.1 whose answers a test scripts, for clients under
// test: it records every packet clients send, answers CONNECT as the test's policy
// says, answers PINGREQ while told to, and can stop reading or drop every connection.
// Runs its own I/O thread. Test-only; every public operation is thread-safe.
class ScriptedBroker {
 public:
  // The CONNACK code for a CONNECT, or nullopt to stay silent.
  using ConnackPolicy = std::function<std::optional<ConnackCode>(const Connect&)>;

  // One packet as a client sent it.
  struct Record {
    int connection = 0;  // 1 for the first accepted connection, and so on
    Bytes raw;           // the whole packet
    // The packet decoded; its views point into `raw`.
    Packet Decoded() const { return *Decode(raw); }
    PacketType Type() const { return static_cast<PacketType>(raw.at(0) >> 4); }
  };

  static Result<std::unique_ptr<ScriptedBroker>> Start(ConnackPolicy policy);
  ~ScriptedBroker();
  ScriptedBroker(const ScriptedBroker&) = delete;
  ScriptedBroker& operator=(const ScriptedBroker&) = delete;

  std::uint16_t Port() const { return port; }
  // PINGREQ is answered while on (the default).
  void AnswerPings(bool on) { answerPings = on; }
  // Connections accepted from now on read nothing after CONNACK, with a small receive
  // buffer, so that a client's output backs up.
  void StallAfterConnack(bool on) { stallAfterConnack = on; }
  // As StallAfterConnack, with the usual receive buffer: the kernel's window then
  // opens at once when reading resumes.
  void PauseAfterConnack(bool on) { pauseAfterConnack = on; }
  // The stalled or paused connections read again, from where they stopped. (A stalled
  // one keeps its small receive window, which the kernel may take seconds to reopen.)
  void ResumeReading();
  // Writes `raw` (packets a broker may or may not send) to connection `connection`.
  void SendRaw(int connection, Bytes raw);

  std::vector<Record> Records() const;
  // Waits until `done` holds for the records; false when `timeout` passes first. `done`
  // runs under this object's lock: it must not call back into it.
  bool WaitUntil(const std::function<bool(const std::vector<Record>&)>& done,
                 std::chrono::milliseconds timeout) const;
  // Waits for the first record of `type` on `connection` (0: on any connection).
  std::optional<Record> WaitFor(PacketType type, int connection,
                                std::chrono::milliseconds timeout) const;
  // The number of connections accepted so far.
  int Connections() const;

 private:
  struct Conn;
  explicit ScriptedBroker(ConnackPolicy policy);
  void Accept();
  void Read(const std::shared_ptr<Conn>& c);
  void OnPacket(const std::shared_ptr<Conn>& c, ByteView raw);
  void Write(const std::shared_ptr<Conn>& c, Bytes raw);

  const ConnackPolicy policy;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::atomic<bool> answerPings{true};
  std::atomic<bool> stallAfterConnack{false};
  std::atomic<bool> pauseAfterConnack{false};
  std::vector<std::shared_ptr<Conn>> conns;  // I/O thread only

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<Record> records;  // guarded by mu
  int accepted = 0;             // guarded by mu
  std::jthread thread;
};

}  // namespace kelp::mqtt
