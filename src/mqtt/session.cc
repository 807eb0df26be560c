/*
 * Mutating calls reach the session's containers through Used, which makes State on first need.
 * Read and erase calls check state first and answer as if it were empty. Packet identifiers come
 * from a wrapping counter checked against the in-flight list. The queue is a vector read from
 * queueHead and compacted as it drains.
 */
#include "mqtt/session.h"

#include <algorithm>

namespace kelp::mqtt {

Session::State& Session::Used() {
  if (!state) state = std::make_unique<State>();
  return *state;
}

const Session::Subscriptions& Session::Filters() const {
  // A shared empty map lets callers read filters without making the state.
  static const Subscriptions kNone;
  return state ? state->subscriptions : kNone;
}

void Session::Subscribe(std::string filter, std::uint8_t qos) {
  Used().subscriptions.insert_or_assign(std::move(filter), qos);
}

bool Session::Unsubscribe(std::string_view filter) {
  if (!state) return false;
  auto it = state->subscriptions.find(filter);
  if (it == state->subscriptions.end()) return false;
  state->subscriptions.erase(it);
  return true;
}

std::uint16_t Session::NextPacketId() {
  // The window holds far fewer than 65,535 entries, so a free identifier is near.
  for (;;) {
    // Wrapping from 65535 skips 0, so 0 is never handed out.
    if (++lastId == 0) lastId = 1;
    if (FindInflight(lastId) == nullptr) return lastId;
  }
}

std::span<Inflight> Session::InflightList() {
  if (!state) return {};
  return state->inflight;
}

void Session::AddInflight(Inflight f) { Used().inflight.push_back(std::move(f)); }

Inflight* Session::FindInflight(std::uint16_t packetId) {
  if (!state) return nullptr;
  auto& list = state->inflight;
  auto it = std::find_if(list.begin(), list.end(),
                         [packetId](const Inflight& f) { return f.packetId == packetId; });
  return it == list.end() ? nullptr : &*it;
}

bool Session::EraseInflight(std::uint16_t packetId) {
  if (!state) return false;
  auto& list = state->inflight;
  auto it = std::find_if(list.begin(), list.end(),
                         [packetId](const Inflight& f) { return f.packetId == packetId; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

bool Session::AwaitRelease(std::uint16_t packetId) {
  return Used().awaitingRel.insert(packetId).second;
}

void Session::Released(std::uint16_t packetId) {
  if (state) state->awaitingRel.erase(packetId);
}

void Session::Enqueue(Queued q) { Used().queue.push_back(std::move(q)); }

Queued Session::PopQueued() {
  // State and a non-empty queue are used without checks, so callers test QueueEmpty first.
  auto& queue = state->queue;
  auto& queueHead = state->queueHead;
  Queued q = std::move(queue[queueHead++]);
  if (queueHead == queue.size()) {
    queue.clear();
    queueHead = 0;
    // Swapping with an empty vector releases a large buffer once the queue drains; clear alone
    // keeps the capacity.
    if (queue.capacity() > 64) std::vector<Queued>().swap(queue);
  } else if (queueHead > 64 && queueHead * 2 > queue.size()) {
    // Once more than 64 items and over half the vector are consumed, the consumed prefix is
    // erased; for example, head 100 of 150 moves the remaining 50 to the front.
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queueHead));
    queueHead = 0;
  }
  return q;
}

}  // namespace kelp::mqtt
