/*
 * Handles CONNECT: it checks protocol name and level, the client identifier, the will topic and
 * the access rules, and refuses with a CONNACK code or closes. On acceptance it closes any live
 * connection holding the same identifier, then drops or reuses the stored session according to the
 * clean-session flag. It binds session and connection to each other, stores the will and arms the
 * keep-alive check. After the CONNACK, a reused session's unacknowledged deliveries are resent.
 */
#include <fmt/format.h>

#include "mqtt/broker_access.h"
#include "mqtt/broker_core.h"
#include "mqtt/connection.h"
#include "mqtt/topic_match.h"

namespace kelp::mqtt {

void BrokerCore::Refuse(Connection& conn, ConnackCode code) {
  conn.Send(Connack{.sessionPresent = false, .code = code});
  // The CONNACK is queued first, and CloseAfterFlush writes it before closing; kRefused means no
  // will is published.
  conn.CloseAfterFlush(CloseReason::kRefused);
}

std::string BrokerCore::AssignClientId() {
  for (;;) {
    // The counter is printed in hex, so a value of 10 gives auto-a; an id that a client already
    // uses is skipped.
    std::string id = fmt::format("auto-{:x}", ++assignedIds);
    if (!sessions.contains(id)) return id;
  }
}

void BrokerCore::DropSession(Session& s) {
  for (const auto& [filter, qos] : s.Filters()) subscriptions.Remove(filter, &s);
  // Filters leave the subscription index first, since erasing the entry destroys the session they
  // point at.
  sessions.erase(sessions.find(s.ClientId()));  // destroys s, and the key's characters
}

void BrokerCore::OnConnect(Connection& conn, const Connect& p) {
  if (conn.connected) {  // a second CONNECT
    conn.Close(CloseReason::kProtocol);
    return;
  }
  const bool v311 = p.protocolLevel == kLevelMqtt311 && p.protocolName == "MQTT";
  const bool v31 = p.protocolLevel == kLevelMqtt31 && p.protocolName == "MQIsdp";
  if (!v311 && !v31) {
    Refuse(conn, ConnackCode::kBadProtocolVersion);
    return;
  }
  std::string clientId(p.clientId);
  if (clientId.empty()) {
    // 3.1.1 lets the broker name a client that keeps no session; 3.1 does not.
    if (!p.cleanSession || v31) {
      Refuse(conn, ConnackCode::kIdentifierRejected);
      return;
    }
    clientId = AssignClientId();
  }
  // A bad will topic is a protocol error: the connection is closed without any CONNACK.
  if (p.will && !ValidTopicName(p.will->topic)) {
    conn.Close(CloseReason::kProtocol);
    return;
  }

  std::unique_ptr<const TopicRights> rights;
  if (settings.access) {
    auto admission = settings.access->Admit(p, clientId, conn.FromOwnProcess());
    if (admission.code != ConnackCode::kAccepted) {
      Refuse(conn, admission.code);
      return;
    }
    rights = std::move(admission.rights);
  }

  // Takeover: the older connection with this identifier is closed (its will is
  // published, as it never said DISCONNECT); its session goes with it if clean.
  auto it = sessions.find(clientId);
  if (it != sessions.end() && it->second->conn != nullptr) {
    // Close reports to the core, which can change the session map, so the lookup is repeated.
    it->second->conn->Close(CloseReason::kTakenOver);
    it = sessions.find(clientId);
  }
  if (it != sessions.end() && p.cleanSession) {
    DropSession(*it->second);
    it = sessions.end();
  }
  const bool present = it != sessions.end();
  if (!present) {
    auto made = std::make_unique<Session>(std::move(clientId), p.cleanSession);
    const std::string_view key = made->ClientId();
    // The key views the session's own id string and stays valid as long as the session lives.
    it = sessions.emplace(key, std::move(made)).first;
  }
  Session& s = *it->second;
  s.rights = std::move(rights);
  s.conn = &conn;
  conn.session = &s;
  conn.connected = true;
  if (p.will) {
    conn.will = std::make_unique<const StoredWill>(StoredWill{
        .msg = std::make_shared<const Message>(Message{.topic = std::string(p.will->topic),
                                                       .payload = std::string(p.will->payload),
                                                       .qos = p.will->qos}),
        .retain = p.will->retain});
  }
  // SetKeepAlive resets lastReceived to now, so the keep-alive window counts from this CONNECT.
  conn.SetKeepAlive(p.keepAlive);
  ++stats.clientsConnected;
  stats.clientsMaximum = std::max(stats.clientsMaximum, stats.clientsConnected);

  // MQTT 3.1 has no session-present flag: the byte is reserved.
  conn.Send(Connack{.sessionPresent = present && v311, .code = ConnackCode::kAccepted});
  if (present) Resume(s);
}

void BrokerCore::Resume(Session& s) {
  for (auto& f : s.InflightList()) {
    // A delivery still awaiting PUBACK or PUBREC is resent as a duplicate PUBLISH; one already
    // released is answered with its PUBREL again.
    if (f.stage == Inflight::Stage::kPublished) {
      s.conn->SendPublish(Publish{.dup = true,
                                  .qos = f.qos,
                                  .retain = f.retain,
                                  .topic = f.msg->topic,
                                  .packetId = f.packetId,
                                  .payload = f.msg->payload});
      ++stats.publishSent;
    } else {
      s.conn->Send(Ack{.type = PacketType::kPubrel, .packetId = f.packetId});
    }
  }
  Pump(s);
}

}  // namespace kelp::mqtt
