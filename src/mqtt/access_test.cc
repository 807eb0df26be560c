// Broker access control: mosquitto's password and ACL files, and the rights they give.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mqtt/broker.h"
#include "mqtt/broker_access.h"
#include "mqtt/console_publisher.h"
#include "mqtt/password_file.h"
#include "mqtt/topic_acl.h"
#include "support/wire_client.h"

namespace kelp::mqtt {
namespace {

using namespace std::chrono_literals;

// Built under gtest's temporary directory. The same name is reused across runs and tests, so
// callers remove or overwrite the file.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "kelp-access-" + name;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file made by Debian's mosquitto_passwd with `hash` ("sha512-pbkdf2" or "sha512").
std::string MosquittoPasswd(const std::string& hash) {
  const std::string path = TempPath("passwd-" + hash);
  // Starts from an empty file so it holds exactly the two users added below, whatever earlier runs
  // left.
  std::remove(path.c_str());
  std::ofstream(path).close();
  for (const auto& [user, pw] : {std::pair{"alice", "apple pie"}, std::pair{"bob", "b@nana"}}) {
    // The path and password are single-quoted for the shell because one password contains a space.
    // Output is discarded and only the exit status is checked.
    const std::string cmd = "mosquitto_passwd -H " + hash + " -b '" + path + "' " + user + " '" +
                            pw + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  return path;
}

TEST(PasswordFile, AcceptsWhatMosquittoPasswdWrote) {
  for (const std::string hash : {"sha512-pbkdf2", "sha512"}) {
    const std::string path = MosquittoPasswd(hash);
    // $6$ marks a SHA-512 crypt entry and $7$ a PBKDF2 one, so this checks that the tool used the
    // requested hash.
    EXPECT_NE(ReadAll(path).find(hash == "sha512" ? ":$6$" : ":$7$"), std::string::npos);
    auto file = PasswordFile::Read(path);
    ASSERT_TRUE(file) << file.error().Message();
    EXPECT_TRUE(file->Check("alice", "apple pie")) << hash;
    EXPECT_TRUE(file->Check("bob", "b@nana")) << hash;
    EXPECT_FALSE(file->Check("alice", "b@nana")) << hash;
    // A prefix of the right password, and next an empty one, must both be refused.
    EXPECT_FALSE(file->Check("alice", "apple pi")) << hash;
    EXPECT_FALSE(file->Check("alice", "")) << hash;
    EXPECT_FALSE(file->Check("carol", "apple pie")) << hash;
  }
}

TEST(PasswordFile, MalformedLineNamesItsNumber) {
  const std::string good =
      "alice:$6$MTIzNDU2Nzg5MDEy$" + std::string(86, 'A') + "==\n";  // 64 bytes of hash
  // Comment and blank lines are skipped but still counted, and the line numbers in the cases below
  // rely on that.
  ASSERT_TRUE(PasswordFile::Parse("# users\n\n" + good, "pw")) << "a good line";
  const struct {
    std::string text, want;
  } cases[] = {
      {"# c\nalice:plain\n", "pw line 2: not a $7$ or $6$"},
      {"nocolon\n", "pw line 1: not user:hash"},
      {good + "bob:$7$x$c2FsdA==$aGFzaA==\n", "pw line 2: bad iteration count"},
      {"bob:$7$101$c2FsdA==$aGFzaA==\n", "pw line 1: bad salt or hash"},
      {"bob:$6$!!!!$" + std::string(86, 'A') + "==\n", "pw line 1: bad salt or hash"},
      {good + good, "pw line 2: user listed twice"},
  };
  // Messages are matched as substrings; each carries the file label and line number before the
  // reason.
  for (const auto& c : cases) {
    auto r = PasswordFile::Parse(c.text, "pw");
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
  }
}

TEST(TopicAcl, FilterOverlapAndCover) {
  const struct {
    const char *a, *b;
    bool overlap, aCoversB;
  } cases[] = {
      {"#", "a/b", true, true},       {"a/#", "a", true, true},
      {"a/+", "a/b/c", false, false}, {"a/+/c", "a/b/+", true, false},
      {"+/b", "a/#", true, false},    {"a/b", "a/c", false, false},
      {"#", "$SYS/x", false, false},  {"$SYS/#", "+/x", false, false},
      {"a/#", "a/#", true, true},     {"a/+", "a/#", true, false},
      {"a/+", "a/+", true, true},     {"a/+", "a/b", true, true},
  };
  for (const auto& c : cases) {
    // Overlap is checked in both orders because it must be symmetric. Covering is one-way, e.g.
    // a/+ covers a/b but not a/#. The $SYS rows follow the MQTT rule that a leading wildcard does
    // not match topics that begin with $.
    EXPECT_EQ(FiltersOverlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
    EXPECT_EQ(FiltersOverlap(c.b, c.a), c.overlap) << c.b << " " << c.a;
    EXPECT_EQ(FilterCovers(c.a, c.b), c.aCoversB) << c.a << " " << c.b;
  }
}

// Lines before the first user line are the rules for anonymous clients, and each user line opens
// that user's section. Pattern lines apply to every client, with %c standing for the client id and
// %u for the user name.
constexpr const char* kAcl = R"(# anonymous clients
topic read public/#
topic read $SYS/broker/version

user alice
topic readwrite alice/#
topic read public/#
topic deny public/secret/#
topic write public/news

user bob
topic write public/#

pattern readwrite clients/%c/#
pattern read users/%u/inbox
)";

TEST(TopicAcl, RightsOfUsersAnonymousAndPatterns) {
  auto acl = AclFile::Parse(kAcl, "acl");
  ASSERT_TRUE(acl) << acl.error().Message();
  const std::string alice = "alice", bob = "bob", carol = "carol";
  const auto a = acl->RightsFor(&alice, "a1");
  const auto b = acl->RightsFor(&bob, "b1");
  const auto c = acl->RightsFor(&carol, "c1");  // logged in, no section of her own
  const auto anon = acl->RightsFor(nullptr, "x1");
  EXPECT_TRUE(a.MayWrite("alice/x") && a.MayRead("alice/x"));
  EXPECT_TRUE(a.MayRead("public/a") && !a.MayWrite("public/a") && a.MayWrite("public/news"));
  // The deny line wins over the broader read of public/# in the same section.
  EXPECT_FALSE(a.MayRead("public/secret/x"));
  EXPECT_TRUE(a.MayRead("users/alice/inbox") && !a.MayRead("users/bob/inbox"));
  EXPECT_TRUE(a.MayWrite("clients/a1/x") && !a.MayWrite("clients/b1/x"));
  EXPECT_TRUE(b.MayWrite("public/a") && !b.MayRead("public/a") && !b.MayWrite("alice/x"));
  // A logged-in user without a section does not fall back to the anonymous rules, though patterns
  // still apply.
  EXPECT_FALSE(c.MayRead("public/a"));
  EXPECT_TRUE(c.MayRead("users/carol/inbox"));
  EXPECT_TRUE(anon.MayRead("public/a") && !anon.MayWrite("public/a"));
  EXPECT_TRUE(anon.MayRead("$SYS/broker/version") && !anon.MayRead("$SYS/broker/uptime"));
  EXPECT_FALSE(anon.MayRead("users//inbox"));  // %u of a client without a user name

  // Subscriptions: anything that may deliver is granted; what cannot is refused.
  EXPECT_TRUE(a.MaySubscribe("#"));
  // Granted even though public/secret/# is denied inside it, because other topics under the filter
  // can still be delivered. The next filter lies wholly inside the denied part and is refused.
  EXPECT_TRUE(a.MaySubscribe("public/#"));
  EXPECT_FALSE(a.MaySubscribe("public/secret/#"));
  EXPECT_FALSE(a.MaySubscribe("bob/#"));
  // This user has only write rights on public/#, and write rights alone do not allow a
  // subscription.
  EXPECT_FALSE(b.MaySubscribe("public/#"));
  EXPECT_TRUE(anon.MaySubscribe("$SYS/#"));
  // Anonymous clients may read only one $SYS topic, so a filter naming a different one could never
  // deliver.
  EXPECT_FALSE(anon.MaySubscribe("$SYS/broker/uptime"));
}

TEST(TopicAcl, MalformedLineNamesItsNumber) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"topic read a\nuser\n", "acl line 2: user without a name"},
      {"\n\ntopics read a\n", "acl line 3: not a topic, pattern or user line"},
      {"topic read\n", "acl line 1: no topic filter"},
      {"topic read a/#/b\n", "acl line 1: \"a/#/b\" is not a topic filter"},
  };
  for (const auto& c : cases) {
    auto r = AclFile::Parse(c.text, "acl");
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
  }
}

// A broker with users and rights on an ephemeral loopback port.
class AccessBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string acl = TempPath("acl");
    // Appends a second section for the same user. The subscription test below expects read on
    // mcu/log, so repeated user sections add to the earlier rules.
    std::ofstream(acl) << kAcl << "\nuser alice\ntopic read mcu/log\n";
    // Given the process's own client id; the connect cases show that no one else may log in under
    // it.
    auto access = BrokerAccess::Load(MosquittoPasswd("sha512-pbkdf2"), acl, ownId);
    ASSERT_TRUE(access) << access.error().Message();
    BrokerSettings s;
    s.host = "127.0.0.1";
    // Port 0 asks the system for an ephemeral port, which the tests read back through Port when
    // dialing.
    s.port = 0;
    s.access = *access;
    broker = std::make_unique<Broker>(s);
    ASSERT_TRUE(broker->Listen());
    ASSERT_TRUE(broker->Serve());
  }

  Result<Connack> Login(WireClient& w, std::string id, std::optional<std::string_view> user,
                        std::optional<std::string_view> password) {
    return w.Handshake(Connect{.clientId = id, .username = user, .password = password}, 5s);
  }
  WireClient Dial() { return std::move(*WireClient::Dial(broker->Port())); }

  const std::string ownId = "kelp-amp-console-log";
  std::unique_ptr<Broker> broker;
};

TEST_F(AccessBrokerTest, OnlyKnownUsersWithTheirPasswordConnect) {
  const struct {
    std::string id;
    std::optional<std::string_view> user, password;
    ConnackCode want;
  } cases[] = {
      {"c1", std::nullopt, std::nullopt, ConnackCode::kNotAuthorized},
      {"c2", "alice", std::nullopt, ConnackCode::kNotAuthorized},
      {"c3", "alice", "wrong", ConnackCode::kNotAuthorized},
      {"c4", "mallory", "apple pie", ConnackCode::kNotAuthorized},
      {"c5", "alice", "apple pie", ConnackCode::kAccepted},
      // Nobody takes the publisher's identifier, whatever their password.
      {ownId, "alice", "apple pie", ConnackCode::kNotAuthorized},
  };
  for (const auto& c : cases) {
    auto w = Dial();
    auto ack = Login(w, c.id, c.user, c.password);
    // A refusal still arrives as a CONNACK, so the handshake must succeed and only the code
    // differs.
    ASSERT_TRUE(ack) << c.id << ": " << ack.error().Message();
    EXPECT_EQ(ack->code, c.want) << c.id;
  }
}

TEST_F(AccessBrokerTest, DeniedFiltersAndPublishesAndTheOwnPublisher) {
  auto alice = Dial();
  ASSERT_EQ(Login(alice, "a1", "alice", "apple pie")->code, ConnackCode::kAccepted);
  ASSERT_TRUE(alice.Send(Subscribe{.packetId = 1,
                                   .topics = {{.filter = "public/#", .qos = 1},
                                              {.filter = "bob/#", .qos = 0},
                                              {.filter = "mcu/log", .qos = 0},
                                              {.filter = "public/secret/#", .qos = 1}}}));
  auto suback = alice.Receive(5s);
  ASSERT_TRUE(suback);
  ASSERT_TRUE(std::holds_alternative<Suback>(*suback));
  // One code per filter in request order: each refused filter gets the failure code, and the
  // others get the QoS they asked for.
  EXPECT_EQ(std::get<Suback>(*suback).codes,
            (std::vector<std::uint8_t>{1, kSubackFailure, 0, kSubackFailure}));

  // bob may write public/#, not alice/#: the denied QoS 1 message is acknowledged and
  // dropped; the allowed one arrives, and nothing before it.
  auto bob = Dial();
  ASSERT_EQ(Login(bob, "b1", "bob", "b@nana")->code, ConnackCode::kAccepted);
  ASSERT_TRUE(bob.Send(Publish{.qos = 1, .topic = "alice/x", .packetId = 7, .payload = "no"}));
  auto ack = bob.Receive(5s);
  ASSERT_TRUE(ack && std::holds_alternative<Ack>(*ack));
  EXPECT_EQ(std::get<Ack>(*ack).packetId, 7);
  // Bob may write this topic, but alice's deny rule stops its delivery to her, so public/a is the
  // first message she sees.
  ASSERT_TRUE(bob.Send(Publish{.topic = "public/secret/x", .payload = "hidden"}));
  ASSERT_TRUE(bob.Send(Publish{.topic = "public/a", .payload = "yes"}));
  auto got = alice.Receive(5s);
  ASSERT_TRUE(got && std::holds_alternative<Publish>(*got));
  EXPECT_EQ(std::get<Publish>(*got).topic, "public/a");
  EXPECT_EQ(std::get<Publish>(*got).payload, "yes");

  // The process's own publisher needs no entry in either file.
  ConsolePublisher publisher(PublisherSettings{
      .serverUri = "tcp://127.0.0.1:" + std::to_string(broker->Port()), .clientId = ownId});
  ASSERT_TRUE(publisher.MqttLoad());
  ASSERT_TRUE(publisher.MqttValid());
  // Alice can receive this only through one of her earlier subscriptions, so the banner must be
  // published on a topic she was granted.
  got = alice.Receive(5s);
  ASSERT_TRUE(got && std::holds_alternative<Publish>(*got));
  EXPECT_EQ(std::get<Publish>(*got).topic, kLogTopic);
  EXPECT_NE(std::get<Publish>(*got).payload.find(kConsoleBanner), std::string::npos);
}

}  // namespace
}  // namespace kelp::mqtt
