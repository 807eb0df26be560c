/*
 * Dispatches decoded packets from connections to the protocol handlers, and keeps the registry of
 * open connections, the statistics and the path a closing connection takes. Register appends a
 * connection and records its index. Handle allows only CONNECT as a connection's first packet and
 * routes each packet type to its handler. Closed removes the connection from the registry in
 * constant time, detaches its session and publishes its will. CloseAll serves broker shutdown,
 * PublishRetained serves the broker's own status topics, and the two gauges scan every session.
 */
#include "mqtt/broker_core.h"

#include <type_traits>

#include "mqtt/connection.h"

namespace kelp::mqtt {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

}  // namespace

BrokerCore::BrokerCore(const BrokerSettings& s, asio::io_context& io)
    : settings(s), readBuffer(kReadBufferSize), deadlineTimer(io.get_executor()) {}

BrokerCore::~BrokerCore() = default;

void BrokerCore::Register(std::shared_ptr<Connection> conn) {
  ++stats.connectionsTotal;
  // The index is the connection's position after the push_back, so the third connection registered
  // gets index 2. Closed depends on this index matching the vector slot.
  conn->registryIndex = static_cast<std::uint32_t>(connections.size());
  connections.push_back(std::move(conn));
}

void BrokerCore::Handle(Connection& conn, const Packet& packet) {
  ++stats.messagesReceived;
  // The first packet must be CONNECT, and only the first.
  if (!conn.connected && !std::holds_alternative<Connect>(packet)) {
    conn.Close(CloseReason::kProtocol);
    return;
  }
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Connect>) {
          OnConnect(conn, p);
        } else if constexpr (std::is_same_v<T, Publish>) {
          OnPublish(conn, p);
        } else if constexpr (std::is_same_v<T, Subscribe>) {
          OnSubscribe(conn, p);
        } else if constexpr (std::is_same_v<T, Unsubscribe>) {
          OnUnsubscribe(conn, p);
        } else if constexpr (std::is_same_v<T, Ack>) {
          OnAck(conn, p);
        } else if constexpr (std::is_same_v<T, Bare>) {
          if (p.type == PacketType::kPingreq) {
            conn.Send(Bare{.type = PacketType::kPingresp});
          } else if (p.type == PacketType::kDisconnect) {
            // DISCONNECT discards the will before closing, so Closed finds none to publish.
            conn.will.reset();
            conn.Close(CloseReason::kDisconnect);
          } else {
            conn.Close(CloseReason::kProtocol);
          }
        } else {
          // CONNACK and SUBACK travel only from broker to client.
          conn.Close(CloseReason::kProtocol);
        }
      },
      packet);
}

void BrokerCore::Closed(Connection& conn, bool sendWill) {
  // Holds a reference so the connection outlives the pop_back below, which may release the
  // registry's last owner while conn still refers to it.
  auto self = conn.shared_from_this();  // the registry may hold the last reference
  // The last connection takes the place of the one leaving.
  auto& place = connections[conn.registryIndex];
  // This is a swap-remove: with [A, B, C] and B leaving, C moves into slot 1 and takes B's index.
  // When the leaving connection is itself last, pop_back removes it.
  place = std::move(connections.back());
  place->registryIndex = conn.registryIndex;
  connections.pop_back();
  // A connection that never completed CONNECT has no counted client, session or will to deal with.
  if (!conn.connected) return;
  --stats.clientsConnected;
  // A will whose topic the session's rights do not allow writing is dropped. Null rights means
  // every topic is allowed.
  if (conn.will && conn.session && conn.session->rights &&
      !conn.session->rights->MayWrite(conn.will->msg->topic))
    conn.will.reset();
  if (Session* s = conn.session) {
    conn.session = nullptr;
    s->conn = nullptr;
    // Clean sessions end with their connection. Persistent ones stay in sessions with a null conn,
    // which is what SessionsDisconnected counts.
    if (s->clean) DropSession(*s);
  }
  if (sendWill && conn.will) {
    // The will is copied out and cleared before it is routed, so it can be published only once.
    const StoredWill w = *conn.will;
    conn.will.reset();
    if (w.retain) retained.Set(w.msg);
    Distribute(w.msg->topic, w.msg->payload, w.msg->qos, w.msg);
  }
}

void BrokerCore::CloseAll() {
  // Iterates over a copy because each Close reaches Closed, which reorders and shrinks
  // connections.
  const auto all = connections;
  for (const auto& c : all) c->Close(CloseReason::kShutdown);
  deadlineTimer.cancel();
  deadlineCheck.reset();
}

void BrokerCore::PublishRetained(std::string topic, std::string payload) {
  auto msg = std::make_shared<const Message>(
      Message{.topic = std::move(topic), .payload = std::move(payload), .qos = 0});
  retained.Set(msg);
  Distribute(msg->topic, msg->payload, 0, msg);
}

std::size_t BrokerCore::SessionsDisconnected() const {
  std::size_t n = 0;
  for (const auto& [id, s] : sessions) n += s->conn == nullptr ? 1 : 0;
  return n;
}

std::size_t BrokerCore::InflightCount() const {
  std::size_t n = 0;
  for (const auto& [id, s] : sessions) n += s->InflightSize() + s->AwaitingReleaseSize();
  return n;
}

}  // namespace kelp::mqtt
