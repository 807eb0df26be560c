/*
 * Handles SUBSCRIBE and UNSUBSCRIBE, keeping the session's own filter list and the core's
 * subscription index in step.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "mqtt/broker_core.h"
#include "mqtt/connection.h"
#include "mqtt/topic_match.h"

namespace kelp::mqtt {

void BrokerCore::OnSubscribe(Connection& conn, const Subscribe& p) {
  Session& s = *conn.session;
  Suback ack{.packetId = p.packetId, .codes = {}};
  std::vector<std::pair<std::string_view, std::uint8_t>> granted;
  for (const auto& t : p.topics) {
    // A rejected filter gets the failure code in its slot, so the SUBACK codes keep the request's
    // order.
    if (!ValidTopicFilter(t.filter) || (s.rights && !s.rights->MaySubscribe(t.filter))) {
      ack.codes.push_back(kSubackFailure);
      continue;
    }
    s.Subscribe(std::string(t.filter), t.qos);
    subscriptions.Add(t.filter, &s, t.qos);
    ack.codes.push_back(t.qos);
    granted.emplace_back(t.filter, t.qos);
  }
  conn.Send(ack);
  // Retained messages follow the SUBACK, for new and repeated subscriptions alike.
  for (const auto& [filter, qos] : granted) {
    retained.Match(filter,
                   [&, q = qos](const MessagePtr& m) { Deliver(s, m, std::min(m->qos, q), true); });
  }
}

void BrokerCore::OnUnsubscribe(Connection& conn, const Unsubscribe& p) {
  Session& s = *conn.session;
  for (const auto filter : p.filters) {
    // Only filters the session held leave the index; unknown ones are still acknowledged.
    if (s.Unsubscribe(filter)) subscriptions.Remove(filter, &s);
  }
  conn.Send(Ack{.type = PacketType::kUnsuback, .packetId = p.packetId});
}

}  // namespace kelp::mqtt
