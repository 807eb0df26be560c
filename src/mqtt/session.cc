#include "mqtt/session.h"

#include <algorithm>

namespace kelp::mqtt {

std::uint16_t Session::NextPacketId() {
  // The window holds far fewer than 65,535 entries, so a free identifier is near.
  for (;;) {
    if (++lastId == 0) lastId = 1;
    if (FindInflight(lastId) == nullptr) return lastId;
  }
}

Inflight* Session::FindInflight(std::uint16_t packetId) {
  auto it = std::find_if(inflight.begin(), inflight.end(),
                         [packetId](const Inflight& f) { return f.packetId == packetId; });
  return it == inflight.end() ? nullptr : &*it;
}

bool Session::EraseInflight(std::uint16_t packetId) {
  auto it = std::find_if(inflight.begin(), inflight.end(),
                         [packetId](const Inflight& f) { return f.packetId == packetId; });
  if (it == inflight.end()) return false;
  inflight.erase(it);
  return true;
}

Queued Session::PopQueued() {
  Queued q = std::move(queue[queueHead++]);
  if (queueHead == queue.size()) {
    queue.clear();
    queueHead = 0;
    if (queue.capacity() > 64) std::vector<Queued>().swap(queue);
  } else if (queueHead > 64 && queueHead * 2 > queue.size()) {
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queueHead));
    queueHead = 0;
  }
  return q;
}

}  // namespace kelp::mqtt
