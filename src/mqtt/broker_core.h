#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bytes.h"
#include "mqtt/broker_settings.h"
#include "mqtt/broker_stats.h"
#include "mqtt/packet.h"
#include "mqtt/retained_store.h"
#include "mqtt/session.h"
#include "mqtt/stored_message.h"
#include "mqtt/subscription_tree.h"

namespace kelp::mqtt {

class Connection;
enum class CloseReason : std::uint8_t;

// The broker's protocol state and rules: sessions, subscriptions, retained messages,
// routing and the acknowledgement flows. Connections hand it decoded packets; it
// answers through them. Owned by Broker; used on the broker's I/O thread only, so it
// takes no locks.
class BrokerCore {
 public:
  BrokerCore(const BrokerSettings& settings, asio::io_context& io);
  ~BrokerCore();
  BrokerCore(const BrokerCore&) = delete;
  BrokerCore& operator=(const BrokerCore&) = delete;

  const BrokerSettings& Settings() const { return settings; }
  BrokerStats& Stats() { return stats; }
  // Scratch space every connection reads into; its contents live until the next read.
  std::span<std::uint8_t> ReadBuffer() { return readBuffer; }

  // A new connection, kept until it closes.
  void Register(std::shared_ptr<Connection> conn);
  // One packet received on a connection.
  void Handle(Connection& conn, const Packet& packet);
  // The connection closed: detach its session, publish its will when `sendWill`.
  void Closed(Connection& conn, bool sendWill);
  // Closes every connection without wills (broker stop).
  void CloseAll();

  // A connection's deadline (CONNECT, keep-alive) is now `t`, perhaps earlier than any
  // other: the deadline check runs by then.
  void CheckDeadlinesBy(std::chrono::steady_clock::time_point t);

  // Publishes a retained message of the broker's own ($SYS/broker/...).
  void PublishRetained(std::string topic, std::string payload);

  // Gauges for $SYS/broker/.
  std::size_t SessionsDisconnected() const;
  std::size_t InflightCount() const;
  std::size_t RetainedCount() const { return retained.Count(); }
  std::size_t SubscriptionCount() const { return subscriptions.Count(); }

 private:
  // handle_connect.cc
  void OnConnect(Connection& conn, const Connect& p);
  void Refuse(Connection& conn, ConnackCode code);
  std::string AssignClientId();
  void DropSession(Session& s);
  void Resume(Session& s);
  // handle_publish.cc
  void OnPublish(Connection& conn, const Publish& p);
  void Accept(const Publish& p);
  void Distribute(std::string_view topic, std::string_view payload, std::uint8_t qos,
                  MessagePtr shared);
  void Deliver(Session& s, const MessagePtr& msg, std::uint8_t qos, bool retain);
  void SendInflight(Session& s, Queued q);
  void Pump(Session& s);
  // handle_ack.cc
  void OnAck(Connection& conn, const Ack& a);
  // keep_alive.cc
  void CheckDeadlines();
  // handle_subscribe.cc
  void OnSubscribe(Connection& conn, const Subscribe& p);
  void OnUnsubscribe(Connection& conn, const Unsubscribe& p);

  const BrokerSettings settings;
  BrokerStats stats;
  std::vector<std::uint8_t> readBuffer;
  // Every open connection, in no order; each knows its place (Connection::registryIndex),
  // so that one leaves in constant time, and a connection costs one pointer here.
  std::vector<std::shared_ptr<Connection>> connections;
  // Keyed by a view of the session's own identifier: one copy of it per client.
  std::unordered_map<std::string_view, std::unique_ptr<Session>> sessions;
  SubscriptionTree subscriptions;
  RetainedStore retained;
  std::uint64_t routeStamp = 0;
  std::vector<Session*> routeTargets;  // scratch of Distribute
  Bytes routeQos0;                     // scratch of Distribute: the QoS 0 packet
  std::uint64_t assignedIds = 0;
  // One timer for every connection's deadline, so that a connection keeps only the
  // time: it fires at the earliest deadline, closes who missed theirs, and sleeps
  // until the next one.
  asio::basic_waitable_timer<std::chrono::steady_clock,
                             asio::wait_traits<std::chrono::steady_clock>,
                             asio::io_context::executor_type>
      deadlineTimer;
  std::optional<std::chrono::steady_clock::time_point> deadlineCheck;  // when it fires
};

}  // namespace kelp::mqtt
