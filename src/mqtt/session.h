#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mqtt/stored_message.h"
#include "mqtt/topic_acl.h"

namespace kelp::mqtt {

class Connection;

// One message on its way to a client at QoS 1 or 2.
//
//   QoS 1: kPublished --PUBACK--> done
//   QoS 2: kPublished --PUBREC--> kReleased (PUBREL sent) --PUBCOMP--> done
//
// A session resumed by a new connection sends again every kPublished message (with
// DUP set) and a PUBREL for every kReleased one.
struct Inflight {
  enum class Stage : std::uint8_t { kPublished, kReleased };

  std::uint16_t packetId = 0;
  Stage stage = Stage::kPublished;
  std::uint8_t qos = 1;
  bool retain = false;
  MessagePtr msg;  // dropped once released: PUBREL carries no message
};

// A message waiting for room in the in-flight window or for its client to come back.
struct Queued {
  MessagePtr msg;
  std::uint8_t qos = 1;
  bool retain = false;
};

// What the broker remembers of one client identifier: its subscriptions, its QoS 1
// and 2 messages in flight and queued, and the QoS 2 packet identifiers it published
// that await their PUBREL. The containers are made when first needed, so that a client
// that only connects (or only publishes at QoS 0 and 1) holds none. Owned by the broker
// core; used on the broker's I/O thread only.
class Session {
 public:
  using Subscriptions = std::map<std::string, std::uint8_t, std::less<>>;  // filter -> QoS

  Session(std::string id, bool cleanSession) : clientId(std::move(id)), clean(cleanSession) {}

  const std::string& ClientId() const { return clientId; }
  // False while nothing but the identifier is kept.
  bool HoldsState() const { return state != nullptr; }

  const Subscriptions& Filters() const;
  void Subscribe(std::string filter, std::uint8_t qos);
  // False when the session had no such subscription.
  bool Unsubscribe(std::string_view filter);

  // A packet identifier not in flight, never 0.
  std::uint16_t NextPacketId();
  // In send order; small (the window).
  std::span<Inflight> InflightList();
  std::size_t InflightSize() const { return state ? state->inflight.size() : 0; }
  void AddInflight(Inflight f);
  Inflight* FindInflight(std::uint16_t packetId);
  // Removes the in-flight entry; false when there is none with that identifier.
  bool EraseInflight(std::uint16_t packetId);

  // A QoS 2 message the client published, seen for the first time (true) or again.
  bool AwaitRelease(std::uint16_t packetId);
  void Released(std::uint16_t packetId);
  std::size_t AwaitingReleaseSize() const { return state ? state->awaitingRel.size() : 0; }

  void Enqueue(Queued q);
  bool QueueEmpty() const { return QueueSize() == 0; }
  std::size_t QueueSize() const { return state ? state->queue.size() - state->queueHead : 0; }
  Queued PopQueued();

  Connection* conn = nullptr;  // the attached connection, if any
  // What the client may read and write, as of its last CONNECT; null: every topic.
  std::unique_ptr<const TopicRights> rights;
  // Scratch for routing one message: set when the session matched, so that a client
  // with overlapping subscriptions gets the message once, at the highest QoS.
  std::uint64_t routeStamp = 0;

 private:
  struct State {
    Subscriptions subscriptions;
    std::vector<Inflight> inflight;
    std::unordered_set<std::uint16_t> awaitingRel;  // QoS 2 identifiers, PUBREL pending
    std::vector<Queued> queue;  // a ring on a vector: items before queueHead are gone
    std::size_t queueHead = 0;
  };
  State& Used();

  std::string clientId;
  std::unique_ptr<State> state;  // absent until first needed
  std::uint16_t lastId = 0;

  // Declared here, after the identifier counter they pack with.
 public:
  bool clean;
  std::uint8_t routeQos = 0;  // with routeStamp
};

}  // namespace kelp::mqtt
