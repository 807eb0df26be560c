/*
 * Tests the broker end to end over loopback TCP with two kinds of client. A Paho test client does
 * ordinary publishing and subscribing, and a wire client sends exact packets or raw bytes and
 * reads the replies one by one. SetUp gives each test a fresh broker on an ephemeral port, and
 * tests that need other settings stop it and start another. Ordering is checked with
 * ExpectNothingBefore: it publishes a marker at QoS 1 after the broker has routed everything
 * earlier, so any stray message would arrive first.
 */
#include "mqtt/broker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "mqtt/sys_publisher.h"
#include "support/paho_test_client.h"
#include "support/wire_client.h"

namespace kelp::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::kWait;
using testing::PahoTestClient;

// The wire client's waits take milliseconds, so the shared wait is converted once here.
constexpr auto kWaitMs = std::chrono::duration_cast<std::chrono::milliseconds>(kWait);

// A broker on an ephemeral loopback port, so that tests run in parallel.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartBroker({}); }

  void StartBroker(BrokerSettings s) {
    s.host = "127.0.0.1";
    s.port = 0;
    broker = std::make_unique<Broker>(s);
    ASSERT_TRUE(broker->Listen());
    ASSERT_TRUE(broker->Serve());
  }

  std::string Uri() const { return testing::LoopbackUri(broker->Port()); }

  // Each call opens a new connection with the given identifier and options. Reusing an identifier
  // already connected takes it over, as NewConnectionTakesOverTheClientIdentifier shows.
  std::unique_ptr<PahoTestClient> Client(const std::string& id, ::mqtt::connect_options opts = {}) {
    auto c = std::make_unique<PahoTestClient>(Uri(), id);
    c->Connect(opts);
    return c;
  }

  // Dials and completes the CONNECT/CONNACK exchange, expecting acceptance. A failed dial aborts
  // the process, because there is no WireClient to return.
  WireClient Wire(const Connect& connect) {
    auto w = WireClient::Dial(broker->Port());
    if (!w) {
      ADD_FAILURE() << w.error().Message();
      std::abort();
    }
    auto ack = w->Handshake(connect, kWaitMs);
    EXPECT_TRUE(ack) << (ack ? "" : ack.error().Message());
    if (ack) {
      EXPECT_EQ(ack->code, ConnackCode::kAccepted);
    }
    return std::move(*w);
  }

  // Publishes a marker and expects it to be the next message `sub` receives: proof that
  // nothing else arrived before it.
  void ExpectNothingBefore(PahoTestClient& sub, const std::string& topic) {
    auto pub = Wire(Connect{.clientId = "marker"});
    ASSERT_TRUE(pub.Send(Publish{.qos = 1, .topic = topic, .packetId = 1, .payload = "marker"}));
    ASSERT_TRUE(pub.Receive(kWaitMs));  // PUBACK: the broker has routed it
    // The marker was routed after the earlier publishes, so a stray earlier message would be read
    // here and fail the topic check.
    auto m = sub.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_topic(), topic);
    EXPECT_EQ(m->to_string(), "marker");
  }

  std::unique_ptr<Broker> broker;
};

::mqtt::connect_options Persistent() {
  // With clean_session(false), the broker keeps subscriptions and QoS 1 and 2 messages across
  // connections that use the same identifier.
  return ::mqtt::connect_options_builder().clean_session(false).finalize();
}

TEST_F(BrokerTest, ClientsExchangeMessagesAtEveryQos) {
  auto sub2 = Client("sub2");
  sub2->Subscribe("t/#", 2);
  auto sub1 = Client("sub1");
  sub1->Subscribe("t/+", 1);
  auto pub = Client("pub");
  // Publishes once at each QoS on t/0, t/1 and t/2. sub2 matches them through t/# at QoS 2, and
  // sub1 through t/+ at QoS 1.
  for (int qos = 0; qos <= 2; ++qos) pub->Publish("t/" + std::to_string(qos), "m", qos);

  for (int qos = 0; qos <= 2; ++qos) {
    auto m2 = sub2->Next();
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->get_topic(), "t/" + std::to_string(qos));
    EXPECT_EQ(m2->get_qos(), qos);
    EXPECT_FALSE(m2->is_retained());
    auto m1 = sub1->Next();
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->get_topic(), "t/" + std::to_string(qos));
    EXPECT_EQ(m1->get_qos(), std::min(qos, 1));  // never above the subscription's QoS
  }
}

// All three filters match a/b, so one delivery is expected at QoS 2, the highest of 0, 2 and 1.
// The marker proves no second copy followed.
TEST_F(BrokerTest, OverlappingSubscriptionsDeliverOnceAtTheHighestQos) {
  auto sub = Client("sub");
  sub->Subscribe("a/#", 0);
  sub->Subscribe("a/+", 2);
  sub->Subscribe("a/b", 1);
  auto pub = Client("pub");
  pub->Publish("a/b", "once", 2);
  auto m = sub->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_qos(), 2);
  ExpectNothingBefore(*sub, "a/marker");
}

TEST_F(BrokerTest, UnsubscribeStopsDelivery) {
  auto sub = Client("sub");
  sub->Subscribe("u/1", 1);
  sub->Subscribe("u/marker", 1);
  // u/marker stays subscribed, so the marker still arrives while u/1 delivers nothing.
  sub->Unsubscribe("u/1");
  auto pub = Client("pub");
  pub->Publish("u/1", "gone", 1);
  ExpectNothingBefore(*sub, "u/marker");
}

TEST_F(BrokerTest, RetainedMessagesReachLateSubscribersUntilCleared) {
  auto pub = Client("pub");
  pub->Publish("r/a", "v1", 1, true);
  pub->Publish("r/a", "v2", 1, true);  // replaces v1
  pub->Publish("r/b", "b", 1, true);

  auto late = Client("late");
  late->Subscribe("r/+", 2);
  std::map<std::string, std::string> got;
  // Two retained topics match r/+. Their order is not assumed, hence the map.
  for (int i = 0; i < 2; ++i) {
    auto m = late->Next();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->is_retained());
    got[m->get_topic()] = m->to_string();
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"r/a", "v2"}, {"r/b", "b"}}));

  // An empty retained publish reaches current subscribers (not flagged retained) and
  // clears the topic for later ones.
  pub->Publish("r/a", "", 1, true);
  auto cleared = late->Next();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->get_topic(), "r/a");
  EXPECT_EQ(cleared->to_string(), "");
  EXPECT_FALSE(cleared->is_retained());

  // later subscribes to r/a after it was cleared; receiving the marker first shows no retained r/a
  // was kept.
  auto later = Client("later");
  later->Subscribe("r/a", 1);
  later->Subscribe("r/marker", 1);
  ExpectNothingBefore(*later, "r/marker");
}

TEST_F(BrokerTest, WillIsPublishedWhenAClientDropsWithoutDisconnect) {
  auto sub = Client("sub");
  sub->Subscribe("will/#", 1);

  // DISCONNECT must discard this will, so the first will that sub sees is will/rude.
  auto polite =
      Wire(Connect{.clientId = "polite", .will = Will{.topic = "will/polite", .payload = "x"}});
  ASSERT_TRUE(polite.Send(Bare{.type = PacketType::kDisconnect}));
  EXPECT_TRUE(polite.WaitClosed(kWaitMs));

  auto rude = Wire(
      Connect{.clientId = "rude",
              .will = Will{.topic = "will/rude", .payload = "gone", .qos = 1, .retain = true}});
  // Drop cuts the connection without DISCONNECT, so the broker publishes the will, retained, at
  // QoS 1.
  rude.Drop();
  auto m = sub->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_topic(), "will/rude");  // not will/polite
  EXPECT_EQ(m->to_string(), "gone");
  EXPECT_EQ(m->get_qos(), 1);

  // A retained will stays for later subscribers.
  auto late = Client("late");
  // Even a QoS 0 subscription receives the stored retained will.
  late->Subscribe("will/rude", 0);
  auto r = late->Next();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_retained());
}

TEST_F(BrokerTest, PersistentSessionReceivesWhatWasPublishedWhileAway) {
  {
    auto away = Client("away", Persistent());
    away->Subscribe("p/#", 1);
    away->Disconnect();
  }
  auto pub = Client("pub");
  pub->Publish("p/1", "one", 1);
  pub->Publish("p/0", "lost", 0);  // QoS 0 is not kept for an absent client
  pub->Publish("p/2", "two", 2);   // delivered at the subscription's QoS 1

  // Reconnecting with the same identifier and clean_session(false) resumes the session: "one" and
  // "two" arrive in order, and the QoS 0 message never does.
  PahoTestClient back(Uri(), "away");
  EXPECT_TRUE(back.Connect(Persistent()));
  auto m1 = back.Next();
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->to_string(), "one");
  auto m2 = back.Next();
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->to_string(), "two");
  EXPECT_EQ(m2->get_qos(), 1);
  ExpectNothingBefore(back, "p/marker");

  // A clean connection discards the session.
  back.Disconnect();
  PahoTestClient fresh(Uri(), "away");
  EXPECT_FALSE(fresh.Connect(::mqtt::connect_options_builder().clean_session(true).finalize()));
}

TEST_F(BrokerTest, UnacknowledgedMessagesAreSentAgainOnResume) {
  // The wire client acknowledges nothing on its own, so acknowledgements happen only where the
  // test sends them.
  auto sub = Wire(Connect{.cleanSession = false, .clientId = "slow"});
  ASSERT_TRUE(sub.Send(Subscribe{.packetId = 1, .topics = {{"s/#", 2}}}));
  ASSERT_TRUE(sub.Receive(kWaitMs));  // SUBACK
  auto pub = Client("pub");
  pub->Publish("s/1", "q1", 1);
  pub->Publish("s/2", "q2", 2);

  auto first = sub.Receive(kWaitMs);
  ASSERT_TRUE(first);
  const auto p1 = std::get<Publish>(*first);
  const std::uint16_t id1 = p1.packetId;
  auto second = sub.Receive(kWaitMs);
  ASSERT_TRUE(second);
  const std::uint16_t id2 = std::get<Publish>(*second).packetId;
  // Only the QoS 2 message is acknowledged, with PUBREC. The QoS 1 message stays unacknowledged.
  ASSERT_TRUE(sub.Send(Ack{.type = PacketType::kPubrec, .packetId = id2}));
  auto rel = sub.Receive(kWaitMs);
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, Packet(Ack{.type = PacketType::kPubrel, .packetId = id2}));
  sub.Drop();  // neither the PUBACK nor the PUBCOMP was sent

  // On resume the broker resends the unacknowledged QoS 1 PUBLISH with dup set and its old packet
  // identifier. For the QoS 2 message it resends the pending PUBREL, not the message.
  auto again = Wire(Connect{.cleanSession = false, .clientId = "slow"});
  auto re1 = again.Receive(kWaitMs);
  ASSERT_TRUE(re1);
  EXPECT_EQ(*re1, Packet(Publish{
                      .dup = true, .qos = 1, .topic = "s/1", .packetId = id1, .payload = "q1"}));
  auto re2 = again.Receive(kWaitMs);
  ASSERT_TRUE(re2);
  EXPECT_EQ(*re2, Packet(Ack{.type = PacketType::kPubrel, .packetId = id2}));
}

TEST_F(BrokerTest, Qos2PublishIsDeliveredOnceUntilReleased) {
  auto sub = Client("sub");
  sub->Subscribe("q2", 2);
  auto pub = Wire(Connect{.clientId = "wire-pub"});
  const Publish p{.qos = 2, .topic = "q2", .packetId = 77, .payload = "exactly once"};
  // The same packet identifier is sent twice before PUBREL. Both copies get a PUBREC, yet sub must
  // receive the payload only once.
  for (int i = 0; i < 2; ++i) {  // the second is a resend before PUBREL
    ASSERT_TRUE(pub.Send(p));
    auto rec = pub.Receive(kWaitMs);
    ASSERT_TRUE(rec);
    EXPECT_EQ(*rec, Packet(Ack{.type = PacketType::kPubrec, .packetId = 77}));
  }
  ASSERT_TRUE(pub.Send(Ack{.type = PacketType::kPubrel, .packetId = 77}));
  auto comp = pub.Receive(kWaitMs);
  ASSERT_TRUE(comp);
  EXPECT_EQ(*comp, Packet(Ack{.type = PacketType::kPubcomp, .packetId = 77}));

  auto m = sub->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->to_string(), "exactly once");
  // The marker reuses topic q2, so a duplicate delivery would have been the next message read.
  ExpectNothingBefore(*sub, "q2");
}

TEST_F(BrokerTest, SilentClientIsDisconnectedAfterOneAndAHalfKeepAlives) {
  auto sub = Client("sub");
  sub->Subscribe("ka", 0);
  // A client that pings gets a PINGRESP and stays connected. The silent one below sends nothing
  // after CONNECT.
  auto pinger = Wire(Connect{.keepAlive = 1, .clientId = "pinger"});
  ASSERT_TRUE(pinger.Send(Bare{.type = PacketType::kPingreq}));
  auto resp = pinger.Receive(kWaitMs);
  ASSERT_TRUE(resp);
  EXPECT_EQ(*resp, Packet(Bare{.type = PacketType::kPingresp}));

  auto silent = Wire(Connect{
      .keepAlive = 1, .clientId = "silent", .will = Will{.topic = "ka", .payload = "timeout"}});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.WaitClosed(kWaitMs));
  // With a keep-alive of 1 s the broker waits 1.5 s; checking for 1400 ms leaves 100 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);  // not before 1.5 s
  auto m = sub->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->to_string(), "timeout");
}

TEST_F(BrokerTest, ConnectionWithoutConnectIsClosedAfterTheConnectTimeout) {
  // Replaces the SetUp broker with one whose CONNECT time-out is 200 ms. The dialled connection
  // then sends nothing.
  broker->Stop();
  StartBroker({.connectTimeout = 200ms});
  auto w = WireClient::Dial(broker->Port());
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->WaitClosed(kWaitMs));
}

// A first byte that cannot begin CONNECT closes the connection at once; a CONNECT cut
// short after its first byte waits for the rest. The time-out is far beyond the waits,
// so that only the first byte can have closed the connection.
TEST_F(BrokerTest, FirstByteThatCannotBeginConnectClosesAtOnce) {
  broker->Stop();
  StartBroker({.connectTimeout = 60s});
  constexpr auto kWellBeforeTheTimeOut = 5s;
  // A fresh connection is used for each first byte, and each byte is expected to close its
  // connection well before the 60 s time-out.
  for (const std::uint8_t first : {0x30, 0x11, 0x00, 0xc0, 0xe0, 0x47}) {
    SCOPED_TRACE(static_cast<int>(first));
    auto w = WireClient::Dial(broker->Port());
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->SendRaw(ByteView(&first, 1)));
    EXPECT_TRUE(w->WaitClosed(kWellBeforeTheTimeOut));
  }
  auto patient = WireClient::Dial(broker->Port());
  ASSERT_TRUE(patient);
  Bytes connect;
  Encode(connect, Connect{.clientId = "slow"});
  // Only the first byte of a valid CONNECT is sent. The connection must stay open for 300 ms, and
  // then the rest completes the handshake.
  ASSERT_TRUE(patient->SendRaw(ByteView(connect).first(1)));
  EXPECT_FALSE(patient->WaitClosed(300ms));
  ASSERT_TRUE(patient->SendRaw(ByteView(connect).subspan(1)));
  auto ack = patient->Receive(kWaitMs);
  ASSERT_TRUE(ack);
  EXPECT_EQ(*ack, Packet(Connack{.code = ConnackCode::kAccepted}));
}

TEST_F(BrokerTest, BadInputClosesOnlyThatConnection) {
  auto sub = Client("sub");
  sub->Subscribe("ok", 0);
  using namespace std::string_view_literals;
  Bytes connect;
  Encode(connect, Connect{.clientId = "bad"});
  // In each case the bad bytes go either straight after dialling or after an accepted CONNECT. The
  // broker must close that connection and keep serving the others.
  const struct {
    const char* name;
    bool connectFirst;
    Bytes bytes;
  } cases[] = {
      {"publish before connect", false, ToBytes("\x30\x04\x00\x02ok"sv)},
      {"reserved packet type", true, ToBytes("\xf0\x00"sv)},
      {"five-byte length", true, ToBytes("\x30\xff\xff\xff\xff\x7f"sv)},
      {"oversized packet, body never sent", true, ToBytes("\x30\x81\x80\x40"sv)},
      {"wildcard in publish topic", true, ToBytes("\x30\x05\x00\x03ok#"sv)},
      {"second connect", true, connect},
      {"connack from a client", true, ToBytes("\x20\x02\x00\x00"sv)},
      {"invalid utf-8 in subscribe", true, ToBytes("\x82\x06\x00\x01\x00\x01\xff\x00"sv)},
      {"unknown protocol name", false, ToBytes("\x10\x0c\x00\x04MQTX\x04\x02\x00\x3c\x00\x00"sv)},
  };
  auto pub = Client("pub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = c.connectFirst ? Wire(Connect{.clientId = "bad"})
                            : std::move(*WireClient::Dial(broker->Port()));
    ASSERT_TRUE(w.SendRaw(c.bytes));
    EXPECT_TRUE(w.WaitClosed(kWaitMs));
    // After each bad connection closes, a QoS 0 publish named after the case must still reach sub,
    // proving the broker went on.
    pub->Publish("ok", c.name, 0);
    auto m = sub->Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->to_string(), c.name);
  }
}

// Each refused CONNECT still gets a CONNACK with the expected code, and then the connection is
// closed. An empty identifier is refused for a persistent session and under 3.1, while a clean
// 3.1.1 client gets an assigned one.
TEST_F(BrokerTest, RefusesUnsupportedVersionsAndNamelessPersistentSessions) {
  using namespace std::string_view_literals;
  const struct {
    const char* name;
    Connect connect;
    ConnackCode code;
  } cases[] = {
      {"MQTT 5", Connect{.protocolLevel = 5, .clientId = "v5"}, ConnackCode::kBadProtocolVersion},
      {"persistent without id", Connect{.cleanSession = false}, ConnackCode::kIdentifierRejected},
      {"3.1 without id", Connect{.protocolName = "MQIsdp", .protocolLevel = kLevelMqtt31},
       ConnackCode::kIdentifierRejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = WireClient::Dial(broker->Port());
    ASSERT_TRUE(w);
    auto ack = w->Handshake(c.connect, kWaitMs);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code, c.code);
    EXPECT_TRUE(w->WaitClosed(kWaitMs));
  }
}

TEST_F(BrokerTest, AcceptsAnyClientWithOrWithoutCredentials) {
  // Accepted with an empty identifier, which the broker fills in. Credentials are ignored because
  // the fixture's settings leave access null.
  Wire(Connect{.clientId = ""});  // the broker names it
  Wire(Connect{.clientId = "u", .username = "anyone", .password = "wrong"});
  Wire(Connect{
      .protocolName = "MQIsdp", .protocolLevel = kLevelMqtt31, .clientId = "old-3.1-client"});
  auto p =
      Client("paho", ::mqtt::connect_options_builder().user_name("x").password("y").finalize());
  EXPECT_TRUE(p->client.is_connected());
}

// Debian's command-line clients, one speaking MQTT 3.1 and one 3.1.1.
TEST_F(BrokerTest, MosquittoClientsInteroperate) {
  const std::string port = std::to_string(broker->Port());
  // Needs the command-line clients on the path. The publisher speaks MQTT 3.1 and retains "hello"
  // on cli/x at QoS 1.
  ASSERT_EQ(std::system(("mosquitto_pub -h 127.0.0.1 -p " + port +
                         " -V mqttv31 -i cli-pub -q 1 -r -t cli/x -m hello")
                            .c_str()),
            0);
  // The subscriber exits after one message or 10 s, and -v prints the topic before the payload, so
  // the retained message yields exactly one line.
  FILE* sub =
      popen(("mosquitto_sub -h 127.0.0.1 -p " + port + " -V mqttv311 -q 2 -t 'cli/#' -C 1 -W 10 -v")
                .c_str(),
            "r");
  ASSERT_NE(sub, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, sub) != nullptr) out += buf;
  EXPECT_EQ(pclose(sub), 0);
  EXPECT_EQ(out, "cli/x hello\n");
}

TEST_F(BrokerTest, NewConnectionTakesOverTheClientIdentifier) {
  auto sub = Client("sub");
  sub->Subscribe("to/#", 1);
  auto first =
      Wire(Connect{.clientId = "same", .will = Will{.topic = "to/will", .payload = "old"}});
  // A second CONNECT with the same identifier closes the first connection. Because the first did
  // not send DISCONNECT, its will "old" is published.
  auto second = Wire(Connect{.clientId = "same"});
  EXPECT_TRUE(first.WaitClosed(kWaitMs));
  auto m = sub->Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->to_string(), "old");
  ASSERT_TRUE(second.Send(Bare{.type = PacketType::kPingreq}));
  EXPECT_TRUE(second.Receive(kWaitMs));  // the new one is served
}

TEST_F(BrokerTest, SysTopicsHoldTheBrokersStatus) {
  broker->Stop();
  StartBroker({.sysInterval = 100ms});
  auto sub = Client("sys");
  sub->Subscribe("$SYS/broker/#", 0);
  sub->Subscribe("#", 0);  // must not see $SYS topics
  std::map<std::string, std::string> values;
  // Retained values arrive at once; later rounds show this client and its subscriptions.
  while (values["$SYS/broker/subscriptions/count"] != "2" ||
         values["$SYS/broker/clients/connected"] != "1") {
    auto m = sub->Next();
    ASSERT_TRUE(m);
    values[m->get_topic()] = m->to_string();
  }
  const char* topics[] = {"version",
                          "uptime",
                          "timestamp",
                          "load/bytes/received",
                          "load/bytes/sent",
                          "clients/connected",
                          "clients/disconnected",
                          "clients/maximum",
                          "clients/total",
                          "connections/total",
                          "messages/received",
                          "messages/sent",
                          "messages/publish/dropped",
                          "messages/publish/received",
                          "messages/publish/sent",
                          "messages/retained/count",
                          "messages/inflight",
                          "subscriptions/count"};
  // Every listed topic arrived and no other. All values are digits except version.
  EXPECT_EQ(values.size(), std::size(topics));
  for (const char* t : topics) {
    const std::string& v = values["$SYS/broker/" + std::string(t)];
    if (std::string_view(t) == "version") {
      EXPECT_EQ(v, BrokerVersion());
    } else {
      EXPECT_FALSE(v.empty()) << t;
      EXPECT_EQ(v.find_first_not_of("0123456789"), std::string::npos) << t << "=" << v;
    }
  }
  EXPECT_EQ(values["$SYS/broker/clients/total"], "1");
  EXPECT_EQ(values["$SYS/broker/clients/maximum"], "1");
  // Nothing else is retained in this test, so the retained count equals the 18 $SYS topics.
  EXPECT_EQ(values["$SYS/broker/messages/retained/count"], std::to_string(std::size(topics)));
  EXPECT_GT(std::stoull(values["$SYS/broker/timestamp"]), 1'600'000'000ull);
}

TEST_F(BrokerTest, StopClosesClientsAndIsIdempotent) {
  auto w = Wire(Connect{.clientId = "w"});
  broker->Stop();
  EXPECT_TRUE(w.WaitClosed(kWaitMs));
  // A second Stop returns normally, and afterwards the port accepts no connection.
  broker->Stop();
  EXPECT_FALSE(WireClient::Dial(broker->Port()));
}

}  // namespace
}  // namespace kelp::mqtt
