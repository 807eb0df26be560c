#include "mqtt/mqtt_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <limits>
#include <system_error>

#include "core/thread_name.h"
#include "mqtt/local_clients.h"

namespace kelp::mqtt {
namespace {

using Clock = std::chrono::steady_clock;

// "30s" for whole seconds, "250ms" otherwise.
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

std::string RefusalText(ConnackCode code) {
  switch (static_cast<int>(code)) {
    case 1:
      return "unacceptable protocol version";
    case 2:
      return "identifier rejected";
    case 3:
      return "server unavailable";
    case 4:
      return "bad user name or password";
    case 5:
      return "not authorized";
    default:
      return fmt::format("return code {}", static_cast<int>(code));
  }
}

// The name of a packet that only a client may send; empty for any other.
std::string_view ClientOnlyPacket(const Packet& p) {
  if (std::holds_alternative<Connect>(p)) return "CONNECT";
  if (std::holds_alternative<Subscribe>(p)) return "SUBSCRIBE";
  if (std::holds_alternative<Unsubscribe>(p)) return "UNSUBSCRIBE";
  if (const auto* bare = std::get_if<Bare>(&p)) {
    if (bare->type == PacketType::kPingreq) return "PINGREQ";
    if (bare->type == PacketType::kDisconnect) return "DISCONNECT";
  }
  return {};
}

// PUBACK, PUBREC and PUBCOMP on the wire.
constexpr std::size_t kAckSize = 4;

// A connection counts as stable once it has lasted one keep-alive period; without pings,
// the default period.
std::chrono::milliseconds StableAfter(const MqttClientSettings& s) {
  return s.keepAlive.count() > 0 ? s.keepAlive : MqttClientSettings{}.keepAlive;
}

}  // namespace

Result<ServerAddress> ParseServerUri(std::string_view uri) {
  const auto bad = [uri] {
    return Error(fmt::format("bad broker address \"{}\": want tcp://host:port", uri));
  };
  constexpr std::string_view kScheme = "tcp://";
  if (!uri.starts_with(kScheme)) return bad();
  const std::string_view rest = uri.substr(kScheme.size());
  std::string_view host, port;
  if (rest.starts_with('[')) {  // [IPv6 address]:port
    const auto close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") return bad();
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return bad();
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return bad();  // IPv6 wants brackets
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      value == 0 || value > std::numeric_limits<std::uint16_t>::max()) {
    return bad();
  }
  return ServerAddress{.host = std::string(host), .port = static_cast<std::uint16_t>(value)};
}

// One TCP connection (or the attempt to make one) and its buffers. Handlers keep it
// alive, so a buffer handed to the socket outlives the operation even after the
// client moved on to a new connection; `closed` tells them the connection is history.
struct MqttClient::Link {
  Link(asio::io_context& io, std::uint8_t protocolLevel)
      : socket(io), deadline(io), addressDeadline(io), ping(io), level(protocolLevel) {}

  asio::ip::tcp::socket socket;
  asio::steady_timer deadline;         // the attempt's time-out, then each PINGRESP's
  asio::steady_timer addressDeadline;  // the share of the attempt of the address dialled
  asio::steady_timer ping;             // the next keep-alive check
  const std::uint8_t level;            // kLevelMqtt311 or kLevelMqtt31
  Endpoints addresses;                 // resolved, in the order to dial them
  std::size_t nextAddress = 0;
  std::error_code dialError;              // of the last address that failed
  std::array<std::uint8_t, 512> chunk{};  // CONNACK and PINGRESP are all we expect
  Bytes in;                               // received bytes not yet decoded
  Bytes out;                              // packets waiting for the current write to finish
  Bytes writing;                          // the packets of the current write
  Clock::time_point lastSent;
  Clock::time_point lastReceived;
  bool awaitingPong = false;
  bool pingInOut = false;      // the PINGREQ awaited is in `out`
  bool pingInWriting = false;  // ... or in `writing`
  bool closed = false;
  // The socket's address while it is listed as one of this process's clients.
  std::optional<asio::ip::tcp::endpoint> listedAs;
};

MqttClient::MqttClient(MqttClientSettings s) : MqttClient(std::move(s), std::nullopt, nullptr) {}

MqttClient::MqttClient(MqttClientSettings s, std::optional<WillMessage> w,
                       std::function<void()> connected)
    : settings(std::move(s)),
      will(std::move(w)),
      onConnected(std::move(connected)),
      retry(io),
      backoff(settings.minReconnectDelay, settings.maxReconnectDelay, StableAfter(settings)),
      jitter(std::random_device()()),
      lookups(io, settings.lookUp) {}

MqttClient::~MqttClient() { Stop(); }

Result<void> MqttClient::Connect() {
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  auto future = outcome->get_future();
  {
    std::lock_guard lock(mu);
    if (stopped) return Error("client stopped");
    if (started) return Error("client already started");
    work.emplace(io.get_executor());
    asio::post(io, [this, outcome] {
      firstOutcome = outcome;
      Dial(kLevelMqtt311);
    });
    try {
      thread = std::jthread([this] {
        NameThisThread("mqtt-client");
        io.run();
      });
    } catch (const std::system_error& e) {
      work.reset();
      return Error(e.what());
    }
    started = true;
  }
  // The I/O thread answers within the attempts' time-outs, or Stop answers.
  return future.get();
}

void MqttClient::Publish(std::string_view topic, std::string_view payload, bool retain) {
  if (topic.size() > std::numeric_limits<std::uint16_t>::max()) {
    ++publishDropped;
    return;
  }
  Bytes packet;
  EncodePublish(packet, mqtt::Publish{.retain = retain, .topic = topic, .payload = payload});
  const std::size_t n = packet.size();
  // Reserve room in the queue before posting, so that neither the posted handlers nor
  // the socket's backlog can hold more than maxQueuedBytes.
  std::size_t queued = queuedBytes.load(std::memory_order_relaxed);
  do {
    if (queued + n > settings.maxQueuedBytes) {
      ++publishDropped;
      return;
    }
  } while (!queuedBytes.compare_exchange_weak(queued, queued + n));
  asio::post(io, [this, p = std::move(packet)] {
    if (state != State::kConnected) {
      queuedBytes -= p.size();
      ++publishDropped;
      return;
    }
    link->out.insert(link->out.end(), p.begin(), p.end());
    ++publishSent;
    Send(link);
  });
}

void MqttClient::Stop() {
  std::lock_guard lock(mu);
  if (stopped) return;
  stopped = true;
  if (!started) return;
  asio::post(io, [this] {
    if (state == State::kConnected && link->out.empty() && link->writing.empty()) {
      // A goodbye when it fits into the socket at once; a stalled broker gets none.
      Bytes bye;
      Encode(bye, Bare{.type = PacketType::kDisconnect});
      std::error_code ignored;
      link->socket.non_blocking(true, ignored);
      link->socket.write_some(asio::buffer(bye), ignored);
    }
    state = State::kStopped;
    CloseLink();
    retry.cancel();
    Finish(Error("client stopped"));
  });
  lookups.Abandon();  // a name server that does not answer holds up nothing
  work.reset();       // run() returns once the aborted operations have completed
  thread.join();
}

MqttClientStats MqttClient::Stats() const {
  return MqttClientStats{.connects = connects.load(),
                         .pingsSent = pingsSent.load(),
                         .publishSent = publishSent.load(),
                         .publishDropped = publishDropped.load(),
                         .queuedBytes = queuedBytes.load()};
}

void MqttClient::Dial(std::uint8_t level) {
  state = State::kDialing;
  auto l = std::make_shared<Link>(io, level);
  link = l;
  l->deadline.expires_after(settings.connectTimeout);
  l->deadline.async_wait([this, l](std::error_code ec) {
    if (ec || l->closed || state == State::kConnected) return;
    Fail(Error("connect timed out after " + DurationText(settings.connectTimeout)));
  });
  auto looking = lookups.Start(settings.host, settings.port,
                               [this, l](Result<Endpoints> r) { OnResolved(l, std::move(r)); });
  if (!looking) Fail(looking.error());
}

void MqttClient::OnResolved(const std::shared_ptr<Link>& l, Result<Endpoints> endpoints) {
  if (l->closed) return;
  if (!endpoints) {
    Fail(Error(fmt::format("dial tcp {}:{}: {}", settings.host, settings.port,
                           endpoints.error().Message())));
    return;
  }
  l->addresses = std::move(*endpoints);
  l->dialError = asio::error::host_not_found;  // should the resolver list no address
  DialNextAddress(l);
}

// Each address gets an equal share of the time the attempt has left, so that one that
// never answers (dropped packets) leaves time for the next. The last one has all that
// is left: the attempt's own time-out ends it.
void MqttClient::DialNextAddress(const std::shared_ptr<Link>& l) {
  if (l->nextAddress == l->addresses.size()) {
    Fail(Error(
        fmt::format("dial tcp {}:{}: {}", settings.host, settings.port, l->dialError.message())));
    return;
  }
  const auto endpoint = l->addresses[l->nextAddress++];
  const std::size_t tried = l->nextAddress;
  std::error_code ignored;
  l->socket.close(ignored);
  if (const std::size_t left = l->addresses.size() - tried + 1; left > 1) {
    l->addressDeadline.expires_after((l->deadline.expiry() - Clock::now()) /
                                     static_cast<int>(left));
    l->addressDeadline.async_wait([l, tried](std::error_code ec) {
      if (ec || l->closed || l->nextAddress != tried) return;
      std::error_code closing;
      l->socket.close(closing);  // the connect below completes, aborted
    });
  }
  l->socket.async_connect(endpoint, [this, l, tried](std::error_code ec) {
    if (l->closed || l->nextAddress != tried) return;
    l->addressDeadline.cancel();
    if (ec) {
      l->dialError = ec == asio::error::operation_aborted ? asio::error::timed_out : ec;
      DialNextAddress(l);
      return;
    }
    OnDialed(l);
  });
}

void MqttClient::OnDialed(const std::shared_ptr<Link>& l) {
  std::error_code ignored;
  l->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  // Our own broker knows us by this; a foreign broker learns nothing from it.
  if (auto local = l->socket.local_endpoint(ignored); !ignored) {
    local_clients::Add(local);
    l->listedAs = local;
  }
  state = State::kAwaitingAck;
  const bool v311 = l->level == kLevelMqtt311;
  const auto keepAlive = std::min<std::chrono::seconds::rep>(
      settings.keepAlive.count(), std::numeric_limits<std::uint16_t>::max());
  mqtt::Connect connect;  // no user name or password
  connect.protocolName = v311 ? "MQTT" : "MQIsdp";
  connect.protocolLevel = l->level;
  connect.cleanSession = true;
  connect.keepAlive = static_cast<std::uint16_t>(keepAlive);
  connect.clientId = settings.clientId;
  if (will) connect.will = Will{will->topic, will->payload, 0, will->retain};
  l->lastReceived = Clock::now();
  SendControl(l, connect);
  Read(l);
}

void MqttClient::Read(const std::shared_ptr<Link>& l) {
  l->socket.async_read_some(asio::buffer(l->chunk), [this, l](std::error_code ec, std::size_t n) {
    if (l->closed) return;
    if (ec) {
      const bool eof = ec == asio::error::eof;
      if (state == State::kAwaitingAck) {
        Fail(Error(eof ? std::string("connection closed before CONNACK")
                       : "waiting for CONNACK: " + ec.message()));
      } else {
        Fail(Error(eof ? std::string("connection closed by the broker") : "read: " + ec.message()));
      }
      return;
    }
    l->lastReceived = Clock::now();
    l->in.insert(l->in.end(), l->chunk.begin(), l->chunk.begin() + static_cast<std::ptrdiff_t>(n));
    std::size_t used = 0;
    while (!l->closed) {
      const ByteView rest = ByteView(l->in).subspan(used);
      FixedHeader h;
      const auto status = ReadFixedHeader(rest, kMaxPacketSize, h);
      if (status == FrameStatus::kNeedMore) break;
      if (status != FrameStatus::kComplete) {
        Fail(Error("malformed packet from the broker"));
        return;
      }
      if (rest.size() < h.Total()) break;
      const auto packet = DecodePacket(h.first, rest.subspan(h.headerSize, h.remainingLength));
      used += h.Total();
      if (!packet) {
        Fail(Error("bad packet from the broker: " + packet.error().Message()));
        return;
      }
      OnPacket(l, *packet);
    }
    if (l->closed) return;
    l->in.erase(l->in.begin(), l->in.begin() + static_cast<std::ptrdiff_t>(used));
    Read(l);
  });
}

void MqttClient::OnPacket(const std::shared_ptr<Link>& l, const Packet& packet) {
  if (const auto* ack = std::get_if<Connack>(&packet)) {
    if (state != State::kAwaitingAck) {
      Fail(Error("CONNACK on an open connection"));
      return;
    }
    OnConnack(l, *ack);
    return;
  }
  if (state == State::kAwaitingAck) {
    Fail(Error("the broker sent another packet before CONNACK"));
    return;
  }
  if (const auto name = ClientOnlyPacket(packet); !name.empty()) {
    Fail(Error(fmt::format("the broker sent {}, a packet only a client may send", name)));
    return;
  }
  if (const auto* publish = std::get_if<mqtt::Publish>(&packet)) {
    // Nothing we subscribed to: acknowledged as the protocol asks, and dropped.
    if (publish->qos == 1) {
      Acknowledge(l, Ack{.type = PacketType::kPuback, .packetId = publish->packetId});
    } else if (publish->qos == 2) {
      Acknowledge(l, Ack{.type = PacketType::kPubrec, .packetId = publish->packetId});
    }
    return;
  }
  if (const auto* ack = std::get_if<Ack>(&packet); ack && ack->type == PacketType::kPubrel) {
    Acknowledge(l, Ack{.type = PacketType::kPubcomp, .packetId = ack->packetId});
    return;
  }
  const auto* bare = std::get_if<Bare>(&packet);
  if (bare && bare->type == PacketType::kPingresp && l->awaitingPong) {
    l->awaitingPong = false;
    l->deadline.cancel();
    ArmPing(l);
  }
  // Any other acknowledgement answers nothing of ours: ignored.
}

void MqttClient::OnConnack(const std::shared_ptr<Link>& l, const Connack& ack) {
  if (ack.code == ConnackCode::kAccepted) {
    l->deadline.cancel();
    state = State::kConnected;
    everConnected = true;
    backoff.Connected(Clock::now());
    ++connects;
    ArmPing(l);
    if (onConnected) onConnected();
    Finish(Ok());
    return;
  }
  if (ack.code == ConnackCode::kBadProtocolVersion && l->level == kLevelMqtt311) {
    // An MQTT 3.1 broker: a new attempt in its dialect, with a time-out of its own.
    CloseLink();
    Dial(kLevelMqtt31);
    return;
  }
  Fail(Error("connection refused: " + RefusalText(ack.code)));
}

void MqttClient::SendControl(const std::shared_ptr<Link>& l, const Packet& packet) {
  const std::size_t before = l->out.size();
  Encode(l->out, packet);
  queuedBytes += l->out.size() - before;
  Send(l);
}

// A broker that sends more than it takes in gets no more acknowledgements once the queue
// is full, rather than an ever longer queue of them; it sends again what it still wants
// acknowledged, as brokers do on reconnect.
void MqttClient::Acknowledge(const std::shared_ptr<Link>& l, const Ack& ack) {
  if (queuedBytes.load() + kAckSize > settings.maxQueuedBytes) return;
  SendControl(l, ack);
}

// Two buffers: `writing` is with the socket while `out` collects what comes next, so
// everything queued during one write leaves in the next.
void MqttClient::Send(const std::shared_ptr<Link>& l) {
  if (!l->writing.empty() || l->out.empty()) return;
  l->writing.swap(l->out);
  l->pingInWriting = std::exchange(l->pingInOut, false);
  l->lastSent = Clock::now();
  asio::async_write(l->socket, asio::buffer(l->writing),
                    [this, l](std::error_code ec, std::size_t) {
                      if (l->closed) return;
                      if (ec) {
                        Fail(Error("write: " + ec.message()));
                        return;
                      }
                      queuedBytes -= l->writing.size();
                      l->writing.clear();
                      if (std::exchange(l->pingInWriting, false)) OnPingWritten(l);
                      Send(l);
                    });
}

// Keep-alive: a PINGREQ once keepAlive has passed since the last packet in either
// direction, then a PINGRESP within pingTimeout of the PINGREQ leaving for the socket, or
// the connection counts as lost. The PINGREQ may queue behind many lines on a slow link;
// a broker that takes none of them for a whole keepAlive is lost as well.
//
//   last packet    +keepAlive: PINGREQ queued    written    +pingTimeout: no PINGRESP
//   |--------------------------|--------------------|-----------------|
void MqttClient::ArmPing(const std::shared_ptr<Link>& l) {
  if (settings.keepAlive.count() == 0) return;
  l->ping.expires_at(std::min(l->lastSent, l->lastReceived) + settings.keepAlive);
  l->ping.async_wait([this, l](std::error_code ec) {
    if (!ec && !l->closed) OnPingTimer(l);
  });
}

void MqttClient::OnPingTimer(const std::shared_ptr<Link>& l) {
  if (Clock::now() < std::min(l->lastSent, l->lastReceived) + settings.keepAlive) {
    ArmPing(l);
    return;
  }
  // The next check is armed when the PINGRESP arrives.
  ++pingsSent;
  l->awaitingPong = true;
  l->deadline.expires_after(settings.keepAlive);
  l->deadline.async_wait([this, l](std::error_code ec) {
    if (ec || l->closed || !l->awaitingPong) return;
    Fail(Error("PINGREQ not written within " + DurationText(settings.keepAlive)));
  });
  l->pingInOut = true;
  SendControl(l, Bare{.type = PacketType::kPingreq});
}

void MqttClient::OnPingWritten(const std::shared_ptr<Link>& l) {
  if (!l->awaitingPong) return;  // answered already
  l->deadline.expires_after(settings.pingTimeout);
  l->deadline.async_wait([this, l](std::error_code ec) {
    if (ec || l->closed || !l->awaitingPong) return;
    Fail(Error("no PINGRESP within " + DurationText(settings.pingTimeout)));
  });
}

void MqttClient::Fail(const Error& error) {
  CloseLink();
  if (state == State::kStopped) return;
  if (!everConnected) {  // the first connect is not retried
    state = State::kIdle;
    Finish(error);
    return;
  }
  state = State::kWaiting;
  retry.expires_after(
      backoff.Lost(Clock::now(), std::uniform_real_distribution<double>(0, 1)(jitter)));
  retry.async_wait([this](std::error_code ec) {
    if (!ec && state == State::kWaiting) Dial(kLevelMqtt311);
  });
}

void MqttClient::CloseLink() {
  if (!link) return;
  const auto l = std::move(link);
  l->closed = true;
  if (l->listedAs) local_clients::Remove(*std::exchange(l->listedAs, std::nullopt));
  std::error_code ignored;
  l->socket.close(ignored);
  l->deadline.cancel();
  l->addressDeadline.cancel();
  l->ping.cancel();
  queuedBytes -= l->out.size() + l->writing.size();
}

void MqttClient::Finish(Result<void> outcome) {
  if (!firstOutcome) return;
  firstOutcome->set_value(std::move(outcome));
  firstOutcome.reset();
}

}  // namespace kelp::mqtt
