#include "mqtt/broker_core.h"
#include "mqtt/connection.h"

namespace kelp::mqtt {

void BrokerCore::OnAck(Connection& conn, const Ack& a) {
  Session& s = *conn.session;
  Inflight* f = s.FindInflight(a.packetId);
  switch (a.type) {
    case PacketType::kPuback:  // QoS 1 delivery done
      if (f != nullptr && f->qos == 1) {
        s.EraseInflight(a.packetId);
        Pump(s);
      }
      break;
    case PacketType::kPubrec:  // QoS 2 delivery received: release it
      if (f != nullptr && f->qos == 2) {
        f->stage = Inflight::Stage::kReleased;
        f->msg.reset();
      }
      conn.Send(Ack{.type = PacketType::kPubrel, .packetId = a.packetId});
      break;
    case PacketType::kPubcomp:  // QoS 2 delivery done
      if (f != nullptr && f->stage == Inflight::Stage::kReleased) {
        s.EraseInflight(a.packetId);
        Pump(s);
      }
      break;
    case PacketType::kPubrel:  // the client releases a QoS 2 message it published
      s.Released(a.packetId);
      conn.Send(Ack{.type = PacketType::kPubcomp, .packetId = a.packetId});
      break;
    default:  // UNSUBACK travels only from broker to client
      conn.Close(CloseReason::kProtocol);
      break;
  }
}

}  // namespace kelp::mqtt
