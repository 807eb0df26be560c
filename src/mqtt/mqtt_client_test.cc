#include "mqtt/mqtt_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "mqtt/broker.h"
#include "support/mosquitto_process.h"
#include "support/paho_test_client.h"
#include "support/scripted_broker.h"
#include "support/silent_listener.h"

namespace kelp::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::PahoTestClient;
using Record = ScriptedBroker::Record;

using testing::kWait;
using testing::LoopbackUri;

// Quick time constants, so that pings, time-outs and reconnects happen within a test.
MqttClientSettings Quick(std::uint16_t port) {
  return {.host = "127.0.0.1",
          .port = port,
          .clientId = "under-test",
          .keepAlive = 30s,
          .pingTimeout = 200ms,
          .connectTimeout = 2s,
          .minReconnectDelay = 20ms,
          .maxReconnectDelay = 200ms};
}

std::optional<ConnackCode> AcceptAll(const Connect&) { return ConnackCode::kAccepted; }

// The broker of an older generation: it knows MQTT 3.1 only.
std::optional<ConnackCode> Only31(const Connect& c) {
  return c.protocolLevel == kLevelMqtt31 ? ConnackCode::kAccepted
                                         : ConnackCode::kBadProtocolVersion;
}

std::unique_ptr<ScriptedBroker> Scripted(ScriptedBroker::ConnackPolicy policy) {
  auto b = ScriptedBroker::Start(std::move(policy));
  if (!b) {
    ADD_FAILURE() << b.error().Message();
    std::abort();
  }
  return std::move(*b);
}

// Publishes `text` again and again until `sub` receives it: lines published while the
// client reconnects are dropped by design.
bool PublishUntilReceived(MqttClient& client, PahoTestClient& sub, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    client.Publish("t/resume", text);
    if (auto m = sub.Next(100ms); m && m->to_string() == text) return true;
  }
  return false;
}

// Our broker on an ephemeral loopback port.
std::unique_ptr<Broker> LoopbackBroker() {
  BrokerSettings bs;
  bs.host = "127.0.0.1";
  bs.port = 0;
  auto broker = std::make_unique<Broker>(bs);
  if (!broker->Listen() || !broker->Serve()) {
    ADD_FAILURE() << "the broker did not start";
    std::abort();
  }
  return broker;
}

// Publishes lines until the client's queue is full and drops one: its socket's buffers
// and its queue are full then.
void FillQueue(MqttClient& client) {
  const std::string line(1000, 'x');
  for (int i = 0; i < 100'000 && client.Stats().publishDropped == 0; ++i) {
    client.Publish("mcu/log", line);
  }
}

TEST(ParseServerUri, Table) {
  struct Case {
    std::string_view uri;
    std::optional<ServerAddress> want;
  };
  const Case cases[] = {
      {"tcp://localhost:1883", ServerAddress{"localhost", 1883}},
      {"tcp://127.0.0.1:65535", ServerAddress{"127.0.0.1", 65535}},
      {"tcp://[::1]:1883", ServerAddress{"::1", 1883}},
      {"localhost:1883", std::nullopt},
      {"ssl://localhost:1883", std::nullopt},
      {"tcp://localhost", std::nullopt},
      {"tcp://:1883", std::nullopt},
      {"tcp://localhost:", std::nullopt},
      {"tcp://localhost:0", std::nullopt},
      {"tcp://localhost:65536", std::nullopt},
      {"tcp://localhost:18x3", std::nullopt},
      {"tcp://localhost:1883/", std::nullopt},
      {"tcp://::1:1883", std::nullopt},
      {"tcp://[::1]1883", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto got = ParseServerUri(c.uri);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_NE(got.error().Message().find("tcp://host:port"), std::string::npos);
    }
  }
}

TEST(NextReconnectDelay, DoublesFromTheMinimumUpToTheCap) {
  struct Case {
    std::chrono::milliseconds previous, want;
  };
  const Case cases[] = {{0s, 1s},     {1s, 2s},     {2s, 4s},     {256s, 512s},
                        {512s, 600s}, {600s, 600s}, {400s, 600s}, {10ms, 1s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous.count());
    EXPECT_EQ(NextReconnectDelay(c.previous, 1s, 600s), c.want);
  }
}

TEST(ReconnectBackoff, RestartsFromTheMinimumOnlyAfterAStableConnection) {
  using Clock = ReconnectBackoff::Clock;
  const Clock::time_point t0;
  ReconnectBackoff backoff(1s, 8s, 30s);
  struct Step {
    std::optional<std::chrono::milliseconds> connectedAt;  // accepted at t0 + this first
    std::chrono::milliseconds lostAt;
    double jitter;
    std::chrono::milliseconds want;
  };
  const Step steps[] = {
      {std::nullopt, 0s, 0.5, 1s},       // attempts that fail double the pause
      {std::nullopt, 1s, 0.5, 2s},       //
      {10s, 39s, 0.5, 4s},               // up for less than 30 s: one more failure
      {50s, 80s, 0.5, 1s},               // up for 30 s: from the minimum again
      {std::nullopt, 81s, 0.0, 1500ms},  // the random part: a quarter either way
      {std::nullopt, 84s, 1.0, 5s},
      {std::nullopt, 90s, 0.75, 8s},  // the cap, which the random part keeps
      {std::nullopt, 98s, 0.0, 6s},
      {100s, 101s, 0.5, 8s},  // a connection the broker ends at once does not reset
      {110s, 140s, 0.0, 1s},  // nor does it go below the minimum
  };

  for (const auto& s : steps) {
    SCOPED_TRACE(s.lostAt.count());
    if (s.connectedAt) backoff.Connected(t0 + *s.connectedAt);
    EXPECT_EQ(backoff.Lost(t0 + s.lostAt, s.jitter), s.want);
  }
}

TEST(MqttClient, ConnectsWithACleanSessionAndPublishesAtQos0WithoutRetain) {
  auto broker = Scripted(AcceptAll);
  MqttClient client(Quick(broker->Port()));
  ASSERT_TRUE(client.Connect());

  const auto connect = broker->WaitFor(PacketType::kConnect, 1, kWait);
  ASSERT_TRUE(connect);
  EXPECT_EQ(std::get<Connect>(connect->Decoded()), (Connect{.protocolName = "MQTT",
                                                            .protocolLevel = kLevelMqtt311,
                                                            .cleanSession = true,
                                                            .keepAlive = 30,
                                                            .clientId = "under-test"}));

  client.Publish("mcu/log", "hello");
  const auto publish = broker->WaitFor(PacketType::kPublish, 1, kWait);
  ASSERT_TRUE(publish);
  EXPECT_EQ(std::get<Publish>(publish->Decoded()),
            (Publish{.qos = 0, .retain = false, .topic = "mcu/log", .payload = "hello"}));
  EXPECT_EQ(client.Stats().connects, 1u);
  EXPECT_EQ(client.Stats().publishSent, 1u);
}

TEST(MqttClient, FallsBackToMqtt31WhenTheBrokerRefusesTheVersion) {
  auto broker = Scripted(Only31);
  MqttClient client(Quick(broker->Port()));
  ASSERT_TRUE(client.Connect());

  const auto first = broker->WaitFor(PacketType::kConnect, 1, kWait);
  const auto second = broker->WaitFor(PacketType::kConnect, 2, kWait);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<Connect>(first->Decoded()).protocolLevel, kLevelMqtt311);
  const auto c31 = std::get<Connect>(second->Decoded());
  EXPECT_EQ(c31.protocolName, "MQIsdp");
  EXPECT_EQ(c31.protocolLevel, kLevelMqtt31);
  EXPECT_EQ(c31.clientId, "under-test");

  client.Publish("mcu/log", "in 3.1");
  const auto publish = broker->WaitFor(PacketType::kPublish, 2, kWait);
  ASSERT_TRUE(publish);
  EXPECT_EQ(std::get<Publish>(publish->Decoded()).payload, "in 3.1");
}

// A failed first connect returns its error and is not retried.
TEST(MqttClient, FirstConnectFailureIsReportedAndNotRetried) {
  auto closed = SilentListener::Open(0);
  ASSERT_TRUE(closed);
  const std::uint16_t refusedPort = closed->Port();
  { auto gone = std::move(*closed); }  // nothing listens there now
  auto silentTcp = SilentListener::Open(0);
  ASSERT_TRUE(silentTcp);

  struct Case {
    std::string name;
    ScriptedBroker::ConnackPolicy policy;  // null: no MQTT broker at all
    std::uint16_t port;
    std::string errorPattern;
    int connections;  // attempts the scripted broker sees
  };
  const Case cases[] = {
      {"nothing listens", nullptr, refusedPort,
       "dial tcp 127.0.0.1:" + std::to_string(refusedPort) + ": .*[Rr]efused", 0},
      {"TCP but no MQTT", nullptr, silentTcp->Port(), "connect timed out after 300ms", 0},
      {"no CONNACK", [](const Connect&) { return std::optional<ConnackCode>(); }, 0,
       "connect timed out after 300ms", 1},
      {"identifier rejected",
       [](const Connect&) { return std::optional(ConnackCode::kIdentifierRejected); }, 0,
       "connection refused: identifier rejected", 1},
      {"neither version",
       [](const Connect&) { return std::optional(ConnackCode::kBadProtocolVersion); }, 0,
       "connection refused: unacceptable protocol version", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto broker = c.policy ? Scripted(c.policy) : nullptr;
    auto settings = Quick(broker ? broker->Port() : c.port);
    settings.connectTimeout = 300ms;
    MqttClient client(settings);
    const auto outcome = client.Connect();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(std::regex_match(outcome.error().Message(), std::regex(c.errorPattern)))
        << outcome.error().Message();
    if (broker) {
      EXPECT_EQ(broker->Connections(), c.connections);
      // A retry would come after minReconnectDelay (20 ms).
      EXPECT_FALSE(broker->WaitUntil(
          [&](const std::vector<Record>& rs) {
            return std::count_if(rs.begin(), rs.end(), [](const Record& r) {
                     return r.Type() == PacketType::kConnect;
                   }) > c.connections;
          },
          300ms));
    }
    client.Publish("mcu/log", "dropped");
    EXPECT_EQ(client.Stats().publishSent, 0u);
  }
}

TEST(MqttClient, StopEndsAFirstConnectThatWaits) {
  auto squatter = SilentListener::Open(0);
  ASSERT_TRUE(squatter);
  auto settings = Quick(squatter->Port());
  settings.connectTimeout = 600s;
  MqttClient client(settings);
  std::optional<Result<void>> outcome;
  std::jthread connecting([&] { outcome = client.Connect(); });
  // Stop may come before or after Connect started; either way Connect returns.
  client.Stop();
  client.Stop();  // idempotent
  connecting.join();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().Message(), "client stopped");
}

TEST(MqttClient, PingsWhileIdleAndReconnectsWhenPingsGoUnanswered) {
  auto broker = Scripted(AcceptAll);
  auto settings = Quick(broker->Port());
  settings.keepAlive = 1s;
  MqttClient client(settings);
  ASSERT_TRUE(client.Connect());

  // Answered pings keep the connection: two of them on the first connection.
  ASSERT_TRUE(broker->WaitUntil(
      [](const std::vector<Record>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const Record& r) {
                 return r.connection == 1 && r.Type() == PacketType::kPingreq;
               }) >= 2;
      },
      kWait));
  EXPECT_EQ(broker->Connections(), 1);

  // An unanswered one loses it after pingTimeout; the client dials again.
  broker->AnswerPings(false);
  ASSERT_TRUE(broker->WaitFor(PacketType::kConnect, 2, kWait));
  broker->AnswerPings(true);
  // Connected again once it pings there; publishing works on the new connection.
  ASSERT_TRUE(broker->WaitFor(PacketType::kPingreq, 2, kWait));
  client.Publish("mcu/log", "after the reconnect");
  const auto publish = broker->WaitFor(PacketType::kPublish, 2, kWait);
  ASSERT_TRUE(publish);
  EXPECT_EQ(std::get<Publish>(publish->Decoded()).payload, "after the reconnect");
  EXPECT_EQ(client.Stats().connects, 2u);
}

TEST(MqttClient, ReconnectsAfterOurBrokerRestartsAndPublishingResumes) {
  BrokerSettings bs;
  bs.host = "127.0.0.1";
  bs.port = 0;
  auto broker = std::make_unique<Broker>(bs);
  ASSERT_TRUE(broker->Listen());
  ASSERT_TRUE(broker->Serve());
  bs.port = broker->Port();

  MqttClient client(Quick(bs.port));
  ASSERT_TRUE(client.Connect());
  {
    PahoTestClient sub(LoopbackUri(bs.port), "sub-before");
    sub.Connect();
    sub.Subscribe("t/#", 0);
    ASSERT_TRUE(PublishUntilReceived(client, sub, "before"));
  }

  broker.reset();  // every connection closes
  broker = std::make_unique<Broker>(bs);
  ASSERT_TRUE(broker->Listen());
  ASSERT_TRUE(broker->Serve());

  PahoTestClient sub(LoopbackUri(bs.port), "sub-after");
  sub.Connect();
  sub.Subscribe("t/#", 0);
  EXPECT_TRUE(PublishUntilReceived(client, sub, "after"));
  EXPECT_EQ(client.Stats().connects, 2u);
}

TEST(MqttClient, PublishesToMosquittoAndSurvivesItsRestart) {
  auto mosquitto = test::MosquittoProcess::Launch(0);
  ASSERT_TRUE(mosquitto) << mosquitto.error().Message();
  const std::uint16_t port = (*mosquitto)->Port();

  MqttClient client(Quick(port));
  ASSERT_TRUE(client.Connect());
  {
    PahoTestClient sub(LoopbackUri(port), "sub-before");
    sub.Connect();
    sub.Subscribe("t/#", 0);
    ASSERT_TRUE(PublishUntilReceived(client, sub, "to mosquitto"));
  }

  mosquitto->reset();
  mosquitto = test::MosquittoProcess::Launch(port);
  ASSERT_TRUE(mosquitto) << mosquitto.error().Message();
  PahoTestClient sub(LoopbackUri(port), "sub-after");
  sub.Connect();
  sub.Subscribe("t/#", 0);
  EXPECT_TRUE(PublishUntilReceived(client, sub, "to the new mosquitto"));
  EXPECT_EQ(client.Stats().connects, 2u);
}

TEST(MqttClient, UnsentLinesAreBoundedWhenTheBrokerStopsReading) {
  auto broker = Scripted(AcceptAll);
  broker->StallAfterConnack(true);
  auto settings = Quick(broker->Port());
  settings.maxQueuedBytes = 64 * 1024;
  MqttClient client(settings);
  ASSERT_TRUE(client.Connect());

  // The socket's buffers take some megabytes first; then the client's own queue fills.
  FillQueue(client);
  const auto stats = client.Stats();
  EXPECT_GT(stats.publishDropped, 0u);
  EXPECT_LE(stats.queuedBytes, settings.maxQueuedBytes);
  client.Stop();  // a stalled socket does not hold it up
}

TEST(MqttClient, PublishesFromManyThreadsAtOnce) {
  const auto broker = LoopbackBroker();
  PahoTestClient sub(LoopbackUri(broker->Port()), "sub");
  sub.Connect();
  sub.Subscribe("mcu/log", 0);

  MqttClient client(Quick(broker->Port()));
  ASSERT_TRUE(client.Connect());
  constexpr int kThreads = 4, kLines = 250;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&client, t] {
        for (int i = 0; i < kLines; ++i) {
          client.Publish("mcu/log", std::to_string(t) + "/" + std::to_string(i));
        }
      });
    }
  }
  std::set<std::string> got;
  while (got.size() < kThreads * kLines) {
    auto m = sub.Next();
    ASSERT_TRUE(m) << got.size() << " lines arrived";
    got.insert(m->to_string());
  }
  EXPECT_EQ(got.size(), std::size_t{kThreads * kLines});
  EXPECT_EQ(client.Stats().publishDropped, 0u);
}

// Two servers on one PC publish under the same identifier to one broker: each connection
// takes the other's session. Without a back-off that survives the take-overs they swap
// every minReconnectDelay (some hundred times here); with it, the pauses grow.
TEST(MqttClient, TwoClientsWithOneIdentifierBackOffInsteadOfSwappingForEver) {
  const auto broker = LoopbackBroker();
  auto settings = Quick(broker->Port());
  settings.keepAlive = 1s;  // stable after 1 s
  settings.minReconnectDelay = 10ms;
  settings.maxReconnectDelay = 4s;
  MqttClient first(settings), second(settings);
  ASSERT_TRUE(first.Connect());
  ASSERT_TRUE(second.Connect());
  std::this_thread::sleep_for(3s);
  const auto connects = first.Stats().connects + second.Stats().connects;
  EXPECT_GE(connects, 3u);  // they did take each other's session
  EXPECT_LE(connects, 30u);
}

TEST(MqttClient, AcknowledgesAndDropsQos1And2PublishesFromTheBroker) {
  auto broker = Scripted(AcceptAll);
  MqttClient client(Quick(broker->Port()));
  ASSERT_TRUE(client.Connect());
  const auto sendToClient = [&](const Packet& p) {
    Bytes raw;
    Encode(raw, p);
    broker->SendRaw(1, std::move(raw));
  };
  const auto expectFromClient = [&](const Ack& want) {
    ASSERT_TRUE(broker->WaitUntil(
        [&](const std::vector<Record>& rs) {
          return std::any_of(rs.begin(), rs.end(), [&](const Record& r) {
            return r.Type() == want.type && std::get<Ack>(r.Decoded()) == want;
          });
        },
        kWait))
        << static_cast<int>(want.type) << " " << want.packetId;
  };
  sendToClient(Publish{.qos = 0, .topic = "stray/0", .payload = "x"});
  sendToClient(Publish{.qos = 1, .topic = "stray/1", .packetId = 7, .payload = "x"});
  expectFromClient(Ack{.type = PacketType::kPuback, .packetId = 7});
  sendToClient(Publish{.qos = 2, .topic = "stray/2", .packetId = 8, .payload = "x"});
  expectFromClient(Ack{.type = PacketType::kPubrec, .packetId = 8});
  sendToClient(Ack{.type = PacketType::kPubrel, .packetId = 8});
  expectFromClient(Ack{.type = PacketType::kPubcomp, .packetId = 8});
  sendToClient(Ack{.type = PacketType::kPuback, .packetId = 9});  // answers nothing: ignored

  client.Publish("mcu/log", "still here");
  const auto publish = broker->WaitFor(PacketType::kPublish, 1, kWait);
  ASSERT_TRUE(publish);
  EXPECT_EQ(std::get<Publish>(publish->Decoded()).payload, "still here");
  EXPECT_EQ(broker->Connections(), 1);
}

TEST(MqttClient, PacketOnlyAClientMaySendEndsTheConnection) {
  const std::pair<const char*, Packet> cases[] = {
      {"CONNECT", Connect{.clientId = "broker?"}},
      {"SUBSCRIBE", Subscribe{.packetId = 1, .topics = {{.filter = "t", .qos = 0}}}},
      {"UNSUBSCRIBE", Unsubscribe{.packetId = 1, .filters = {"t"}}},
      {"PINGREQ", Bare{.type = PacketType::kPingreq}},
      {"DISCONNECT", Bare{.type = PacketType::kDisconnect}},
  };
  for (const auto& [name, packet] : cases) {
    SCOPED_TRACE(name);
    auto broker = Scripted(AcceptAll);
    MqttClient client(Quick(broker->Port()));
    ASSERT_TRUE(client.Connect());
    Bytes raw;
    Encode(raw, packet);
    broker->SendRaw(1, std::move(raw));
    EXPECT_TRUE(broker->WaitFor(PacketType::kConnect, 2, kWait));  // it dials again
  }
}

// Resolves the way a name server that does not answer makes the system resolver hang,
// until the test lets it go.
struct HangingLookUp {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;

  void Release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

TEST(MqttClient, StopDoesNotWaitForANameLookUp) {
  auto lookUp = std::make_shared<HangingLookUp>();
  auto settings = Quick(1883);
  settings.host = "broker.example";
  settings.connectTimeout = 600s;
  settings.lookUp = [lookUp](const std::string&, std::uint16_t) -> Result<Endpoints> {
    std::unique_lock lock(lookUp->mu);
    lookUp->entered = true;
    lookUp->cv.notify_all();
    lookUp->cv.wait(lock, [&] { return lookUp->released; });
    return Error("no answer");
  };
  // Should Stop wait for the look-up after all, it is let go after a while, and the
  // test fails instead of hanging.
  std::jthread safety([lookUp](std::stop_token stop) {
    std::unique_lock lock(lookUp->mu);
    std::condition_variable_any cv;
    cv.wait_for(lock, stop, kWait, [] { return false; });
    lookUp->released = true;
    lookUp->cv.notify_all();
  });

  MqttClient client(settings);
  std::optional<Result<void>> outcome;
  std::jthread connecting([&] { outcome = client.Connect(); });
  {
    std::unique_lock lock(lookUp->mu);
    ASSERT_TRUE(lookUp->cv.wait_for(lock, kWait, [&] { return lookUp->entered; }));
  }
  client.Stop();
  {
    std::lock_guard lock(lookUp->mu);
    EXPECT_FALSE(lookUp->released) << "Stop waited for the look-up";
  }
  connecting.join();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().Message(), "client stopped");
  safety.request_stop();
}

TEST(MqttClient, AnAddressThatDropsPacketsLeavesTheNextOneItsShareOfTheTimeOut) {
  auto hole = SilentListener::OpenBlackHole();
  ASSERT_TRUE(hole) << hole.error().Message();
  auto broker = Scripted(AcceptAll);
  const auto loopback = asio::ip::address_v4::loopback();
  const Endpoints addresses = {{loopback, hole->Port()}, {loopback, broker->Port()}};
  auto settings = Quick(broker->Port());
  settings.host = "two-addresses.example";
  settings.connectTimeout = 2s;
  settings.lookUp = [addresses](const std::string&, std::uint16_t) -> Result<Endpoints> {
    return addresses;
  };
  MqttClient client(settings);
  const auto outcome = client.Connect();
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(broker->Connections(), 1);
}

TEST(MqttClient, DialsTheAddressesTheSystemResolverGivesForAName) {
  auto broker = Scripted(AcceptAll);  // on 127.0.0.1 only; "localhost" may list ::1 first
  auto settings = Quick(broker->Port());
  settings.host = "localhost";
  MqttClient client(settings);
  const auto outcome = client.Connect();
  ASSERT_TRUE(outcome) << outcome.error().Message();
}

// A PINGREQ queued behind lines that a slow broker takes in late: its PINGRESP is due
// pingTimeout after the PINGREQ was written, not after it was queued.
TEST(MqttClient, PingResponseIsDueFromWhenThePingIsWritten) {
  auto broker = Scripted(AcceptAll);
  broker->PauseAfterConnack(true);
  auto settings = Quick(broker->Port());
  settings.keepAlive = 2s;
  settings.pingTimeout = 300ms;
  settings.maxQueuedBytes = 256 * 1024;
  MqttClient client(settings);
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Connect());
  // Lines fill the socket's buffers and the client's queue, and keep it full until the
  // PINGREQ is queued at keepAlive, behind them.
  const std::string line(1000, 'x');
  while (client.Stats().pingsSent == 0) {
    const auto dropped = client.Stats().publishDropped;
    client.Publish("mcu/log", line);
    if (client.Stats().publishDropped != dropped) std::this_thread::sleep_for(1ms);
  }
  // The broker takes it in well after pingTimeout more, but within the keepAlive that a
  // write may take.
  std::this_thread::sleep_until(connected + settings.keepAlive + 800ms);
  ASSERT_EQ(client.Stats().pingsSent, 1u);
  broker->ResumeReading();
  ASSERT_TRUE(broker->WaitFor(PacketType::kPingreq, 1, kWait));
  std::this_thread::sleep_for(2 * settings.pingTimeout);
  EXPECT_EQ(broker->Connections(), 1);
  EXPECT_EQ(client.Stats().connects, 1u);
}

// A broker that takes nothing in for a whole keepAlive after the PINGREQ was queued is
// lost all the same.
TEST(MqttClient, BrokerThatTakesNothingInIsLostWhenThePingCannotBeWritten) {
  auto broker = Scripted(AcceptAll);
  broker->StallAfterConnack(true);
  auto settings = Quick(broker->Port());
  settings.keepAlive = 1s;
  settings.maxQueuedBytes = 256 * 1024;
  MqttClient client(settings);
  ASSERT_TRUE(client.Connect());
  FillQueue(client);
  broker->StallAfterConnack(false);
  EXPECT_TRUE(broker->WaitFor(PacketType::kConnect, 2, kWait));
}

}  // namespace
}  // namespace kelp::mqtt
