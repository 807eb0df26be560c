#include <algorithm>

#include "mqtt/broker_core.h"
#include "mqtt/connection.h"
#include "mqtt/topic_match.h"

namespace kelp::mqtt {

void BrokerCore::OnPublish(Connection& conn, const Publish& p) {
  if (!ValidTopicName(p.topic)) {
    conn.Close(CloseReason::kProtocol);
    return;
  }
  ++stats.publishReceived;
  Session& s = *conn.session;
  // A message the client may not write is acknowledged as usual and dropped.
  const bool allowed = !s.rights || s.rights->MayWrite(p.topic);
  if (!allowed) ++stats.publishDropped;
  switch (p.qos) {
    case 0:
      if (allowed) Accept(p);
      break;
    case 1:
      if (allowed) Accept(p);
      conn.Send(Ack{.type = PacketType::kPuback, .packetId = p.packetId});
      break;
    default:
      // A QoS 2 identifier seen before its PUBREL is a resend: deliver it only once.
      if (s.AwaitRelease(p.packetId) && allowed) Accept(p);
      conn.Send(Ack{.type = PacketType::kPubrec, .packetId = p.packetId});
      break;
  }
}

void BrokerCore::Accept(const Publish& p) {
  // The status topics are the broker's own; clients cannot overwrite them.
  if (p.topic.starts_with("$SYS")) {
    ++stats.publishDropped;
    return;
  }
  MessagePtr msg;
  if (p.retain) {
    msg = std::make_shared<const Message>(
        Message{.topic = std::string(p.topic), .payload = std::string(p.payload), .qos = p.qos});
    retained.Set(msg);
  }
  Distribute(p.topic, p.payload, p.qos, std::move(msg));
}

// Sends one message to every session with a matching subscription, once per session
// at the highest QoS its subscriptions grant (never above `qos`). `shared` is the
// message as stored, when it already is; it is built on first need otherwise.
void BrokerCore::Distribute(std::string_view topic, std::string_view payload, std::uint8_t qos,
                            MessagePtr shared) {
  ++routeStamp;
  routeTargets.clear();
  subscriptions.Match(topic, [&](const Subscriber& sub) {
    Session* s = sub.session;
    if (s->rights && !s->rights->MayRead(topic)) return;
    const std::uint8_t granted = std::min(sub.qos, qos);
    if (s->routeStamp != routeStamp) {
      s->routeStamp = routeStamp;
      s->routeQos = granted;
      routeTargets.push_back(s);
    } else {
      s->routeQos = std::max(s->routeQos, granted);
    }
  });
  routeQos0.clear();
  for (Session* s : routeTargets) {
    if (s->routeQos > 0) {
      if (!shared) {
        shared = std::make_shared<const Message>(
            Message{.topic = std::string(topic), .payload = std::string(payload), .qos = qos});
      }
      Deliver(*s, shared, s->routeQos, false);
      continue;
    }
    // QoS 0 is neither kept for an absent client nor queued behind a slow one.
    if (s->conn == nullptr || s->conn->Congested()) {
      ++stats.publishDropped;
      continue;
    }
    if (routeQos0.empty()) EncodePublish(routeQos0, Publish{.topic = topic, .payload = payload});
    s->conn->SendEncoded(routeQos0);
    ++stats.publishSent;
  }
}

void BrokerCore::Deliver(Session& s, const MessagePtr& msg, std::uint8_t qos, bool retain) {
  if (s.rights && !s.rights->MayRead(msg->topic)) return;
  if (qos == 0) {
    if (s.conn == nullptr || s.conn->Congested()) {
      ++stats.publishDropped;
      return;
    }
    s.conn->SendPublish(Publish{.retain = retain, .topic = msg->topic, .payload = msg->payload});
    ++stats.publishSent;
    return;
  }
  Queued q{.msg = msg, .qos = qos, .retain = retain};
  if (s.conn != nullptr && s.QueueEmpty() && s.InflightSize() < settings.maxInflight) {
    SendInflight(s, std::move(q));
  } else if (s.QueueSize() < settings.maxQueued) {
    s.Enqueue(std::move(q));
  } else {
    ++stats.publishDropped;
  }
}

void BrokerCore::SendInflight(Session& s, Queued q) {
  const std::uint16_t id = s.NextPacketId();
  s.conn->SendPublish(Publish{.qos = q.qos,
                              .retain = q.retain,
                              .topic = q.msg->topic,
                              .packetId = id,
                              .payload = q.msg->payload});
  ++stats.publishSent;
  s.AddInflight(Inflight{.packetId = id, .qos = q.qos, .retain = q.retain, .msg = q.msg});
}

void BrokerCore::Pump(Session& s) {
  while (s.conn != nullptr && !s.QueueEmpty() && s.InflightSize() < settings.maxInflight) {
    SendInflight(s, s.PopQueued());
  }
}

}  // namespace kelp::mqtt
