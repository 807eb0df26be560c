#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mqtt/stored_message.h"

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
// that await their PUBREL. Owned by the broker core; used on the broker's I/O thread only.
class Session {
 public:
  Session(std::string id, bool cleanSession) : clean(cleanSession), clientId(std::move(id)) {}

  const std::string& ClientId() const { return clientId; }

  // A packet identifier not in flight, never 0.
  std::uint16_t NextPacketId();

  Inflight* FindInflight(std::uint16_t packetId);
  // Removes the in-flight entry; false when there is none with that identifier.
  bool EraseInflight(std::uint16_t packetId);

  void Enqueue(Queued q) { queue.push_back(std::move(q)); }
  bool QueueEmpty() const { return queueHead == queue.size(); }
  std::size_t QueueSize() const { return queue.size() - queueHead; }
  Queued PopQueued();

  bool clean;
  Connection* conn = nullptr;  // the attached connection, if any
  std::map<std::string, std::uint8_t, std::less<>> subscriptions;  // filter -> QoS
  std::vector<Inflight> inflight;                 // in send order; small (the window)
  std::unordered_set<std::uint16_t> awaitingRel;  // QoS 2 identifiers received, PUBREL pending

  // Scratch for routing one message: set when the session matched, so that a client
  // with overlapping subscriptions gets the message once, at the highest QoS.
  std::uint64_t routeStamp = 0;
  std::uint8_t routeQos = 0;

 private:
  std::string clientId;
  std::vector<Queued> queue;  // a ring on a vector: items before queueHead are gone
  std::size_t queueHead = 0;
  std::uint16_t lastId = 0;
};

}  // namespace kelp::mqtt
