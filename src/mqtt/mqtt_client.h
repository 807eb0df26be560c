#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "mqtt/host_lookup.h"
#include "mqtt/packet.h"
#include "mqtt/reconnect_backoff.h"

namespace kelp::mqtt {

// Where and how an MqttClient connects. Every time constant can be shortened by tests.
struct MqttClientSettings {
  std::string host;
  std::uint16_t port = 1883;
  std::string clientId;
  std::chrono::seconds keepAlive{30};                    // announced in CONNECT; 0 turns pings off
  std::chrono::milliseconds pingTimeout{10'000};         // PINGREQ to PINGRESP
  std::chrono::milliseconds connectTimeout{30'000};      // per attempt: dial to CONNACK
  std::chrono::milliseconds minReconnectDelay{1'000};    // first pause after a lost link
  std::chrono::milliseconds maxReconnectDelay{600'000};  // the pause doubles up to this
                                                         // (a quarter either way at random)
  std::size_t maxQueuedBytes = 1 << 20;  // unsent PUBLISH bytes beyond which lines drop
  LookUpFn lookUp;                       // resolves `host`; null: the system's resolver
};

// The message the broker publishes (QoS 0) when the connection ends without DISCONNECT.
struct WillMessage {
  std::string topic, payload;
  bool retain = false;
};

// The host and port of a broker address "tcp://host:port" (an IPv6 host in brackets).
struct ServerAddress {
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const ServerAddress&) const = default;
};
Result<ServerAddress> ParseServerUri(std::string_view uri);

// Running totals of one client; readable from any thread.
struct MqttClientStats {
  std::uint64_t connects = 0;  // CONNACKs that accepted us
  std::uint64_t pingsSent = 0;
  std::uint64_t publishSent = 0;     // PUBLISH packets queued for the socket
  std::uint64_t publishDropped = 0;  // disconnected, or the queue was full
  std::size_t queuedBytes = 0;       // unsent bytes right now
};

// A small MQTT 3.1.1 client that only publishes at QoS 0: clean session, keep-alive
// pings, automatic reconnect with doubling back-off (see ReconnectBackoff; a connection
// counts as stable after one keep-alive period), and a fallback to MQTT 3.1 when the
// broker refuses 3.1.1. Owns one thread that runs its io_context; all protocol state
// lives on that thread, but name look-ups run beside it so that Stop never waits for
// one. Connect, Publish, Stats and Stop may be called from any thread; Stop is
// idempotent and the destructor calls it.
//
// What the broker sends is answered as a subscriber-less client must: a QoS 1 or 2
// PUBLISH (which a broker has no reason to send us) is acknowledged and dropped, and a
// packet only a client may send ends the connection.
//
// Connection states (each attempt is bounded by connectTimeout, dial included; the
// resolved addresses are tried in turn, each with an equal share of what is left):
//
//   state        event                                 next
//   kIdle        Connect()                             kDialing (MQTT 3.1.1)
//   kDialing     TCP connected, CONNECT written        kAwaitingAck
//   kAwaitingAck CONNACK 0                             kConnected
//   kAwaitingAck CONNACK 1 while speaking 3.1.1        kDialing (MQTT 3.1)
//   kDialing/    error, refusal or time-out            first attempt: kIdle, Connect()
//   kAwaitingAck                                       returns the error; later: kWaiting
//   kConnected   socket error, PINGRESP overdue        kWaiting
//   kWaiting     back-off timer                        kDialing (MQTT 3.1.1)
//   any          Stop()                                kStopped
class MqttClient {
 public:
  explicit MqttClient(MqttClientSettings settings);
  // `will` goes with every CONNECT; `onConnected` runs on the client's thread after every
  // accepted CONNACK (reconnects too): the place to publish what the broker must hold.
  // Both before Connect.
  MqttClient(MqttClientSettings settings, std::optional<WillMessage> will,
             std::function<void()> onConnected);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Makes the first connection and waits for its outcome (at most two attempts of
  // connectTimeout each: 3.1.1, then 3.1 if refused). A failed first connect is not
  // retried: the client stays idle. Once connected, a lost connection is re-established
  // in the background. Call once.
  Result<void> Connect();
  // Queues one QoS 0 PUBLISH (retained when asked) and returns at once. Dropped while the
  // client is not connected, or when maxQueuedBytes are already waiting for the socket.
  void Publish(std::string_view topic, std::string_view payload, bool retain = false);
  // Closes the connection (without DISCONNECT) and joins the thread.
  void Stop();
  MqttClientStats Stats() const;

 private:
  enum class State { kIdle, kDialing, kAwaitingAck, kConnected, kWaiting, kStopped };
  struct Link;

  void Dial(std::uint8_t level);
  void OnResolved(const std::shared_ptr<Link>& link, Result<Endpoints> endpoints);
  void DialNextAddress(const std::shared_ptr<Link>& link);
  void OnDialed(const std::shared_ptr<Link>& link);
  void Read(const std::shared_ptr<Link>& link);
  void OnPacket(const std::shared_ptr<Link>& link, const Packet& packet);
  void OnConnack(const std::shared_ptr<Link>& link, const Connack& ack);
  // Queues a packet of the protocol's own (not a line) and starts writing.
  void SendControl(const std::shared_ptr<Link>& link, const Packet& packet);
  // Answers a QoS 1 or 2 delivery, unless the queue is full.
  void Acknowledge(const std::shared_ptr<Link>& link, const Ack& ack);
  void Send(const std::shared_ptr<Link>& link);
  void ArmPing(const std::shared_ptr<Link>& link);
  void OnPingTimer(const std::shared_ptr<Link>& link);
  void OnPingWritten(const std::shared_ptr<Link>& link);
  // Ends the current attempt or connection with `error`: reports a failed first
  // connect, or schedules a reconnect.
  void Fail(const Error& error);
  void CloseLink();
  void Finish(Result<void> outcome);

  const MqttClientSettings settings;
  const std::optional<WillMessage> will;
  const std::function<void()> onConnected;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  // Used on the I/O thread only.
  State state = State::kIdle;
  bool everConnected = false;
  std::shared_ptr<Link> link;  // the current attempt or connection
  asio::steady_timer retry;
  ReconnectBackoff backoff;
  std::minstd_rand jitter;
  HostLookups lookups;  // may be abandoned from any thread
  std::shared_ptr<std::promise<Result<void>>> firstOutcome;

  std::atomic<std::uint64_t> connects{0}, pingsSent{0}, publishSent{0}, publishDropped{0};
  std::atomic<std::size_t> queuedBytes{0};

  std::mutex mu;
  bool started = false;  // guarded by mu
  bool stopped = false;  // guarded by mu
  std::jthread thread;
};

}  // namespace kelp::mqtt
