/*
 * Tests the payload format and the publisher against a real broker on a loopback port. One test
 * fixes a local time and checks the exact text. The fixture tests subscribe with a test client and
 * inspect what arrives. The failure tests capture console output to check the "token error" line
 * for a silent, a refusing or a malformed broker address.
 */
#include "mqtt/console_publisher.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "core/console.h"
#include "mqtt/broker.h"
#include "support/paho_test_client.h"
#include "support/silent_listener.h"

namespace kelp::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::PahoTestClient;

using testing::LoopbackUri;

TEST(LogPayload, IsLocalTimeWithMillisecondsThenTheText) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  // tm_mon counts from zero, so 2 is March, matching "03" in the expected text; tm_isdst of -1
  // lets mktime decide daylight saving.
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  // The extra 7ms checks the zero-padded three-digit millisecond field.
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local)) + 7ms;
  EXPECT_EQ(LogPayload(when, "hello"), "2024-03-05 07:08:09.007: hello");
}

class ConsolePublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BrokerSettings s;
    s.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, read back through broker->Port().
    s.port = 0;
    broker = std::make_unique<Broker>(s);
    ASSERT_TRUE(broker->Listen());
    ASSERT_TRUE(broker->Serve());
  }

  std::unique_ptr<Broker> broker;
};

TEST_F(ConsolePublisherTest, BannerIsPublishedOnceAndNotRetained) {
  PahoTestClient early(LoopbackUri(broker->Port()), "early");
  early.Connect();
  // A QoS 2 subscription still receives QoS 0 here, because the broker grants at most the QoS the
  // message was published with.
  early.Subscribe(std::string(kLogTopic), 2);

  ConsolePublisher pub({.serverUri = LoopbackUri(broker->Port())});
  EXPECT_TRUE(pub.MqttLoad());
  EXPECT_TRUE(pub.MqttValid());
  auto banner = early.Next();
  ASSERT_TRUE(banner);
  EXPECT_TRUE(std::regex_match(
      banner->to_string(),
      std::regex(
          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: ============MCU Console Log =====================)")))
      << banner->to_string();
  EXPECT_EQ(banner->get_qos(), 0);
  EXPECT_FALSE(banner->is_retained());

  // A later subscriber gets no banner: the next line is the first it sees.
  PahoTestClient late(LoopbackUri(broker->Port()), "late");
  late.Connect();
  late.Subscribe(std::string(kLogTopic), 0);
  pub.MqttLog("after");
  auto next = late.Next();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->to_string().ends_with(": after")) << next->to_string();
}

TEST_F(ConsolePublisherTest, LinesAreDroppedQuietlyWhileTheBrokerIsGone) {
  ConsolePublisher pub({.serverUri = LoopbackUri(broker->Port())});
  ASSERT_TRUE(pub.MqttLoad());
  broker->Stop();
  pub.MqttLog("nobody listens");  // neither waits nor fails
  // Stopping the broker leaves the flag as it was: validity reflects only the first connect.
  EXPECT_TRUE(pub.MqttValid());
}

TEST(ConsolePublisherFailure, UnreachableBrokerPrintsTokenErrorAndDisablesLogging) {
  auto squatter = SilentListener::Open(0);  // answers nothing: the connect times out
  ASSERT_TRUE(squatter);
  auto closed = SilentListener::Open(0);
  ASSERT_TRUE(closed);
  const std::uint16_t refusedPort = closed->Port();
  { auto gone = std::move(*closed); }  // nothing listens there now: refused at once

  // Both a timeout and an immediate refusal must leave MqttLoad successful but MqttValid false.
  for (const std::uint16_t port : {squatter->Port(), refusedPort}) {
    SCOPED_TRACE(port);
    console::Capture out;
    ConsolePublisher pub({.serverUri = LoopbackUri(port), .connectTimeout = 1s});
    EXPECT_TRUE(pub.MqttLoad());  // start-up goes on
    EXPECT_FALSE(pub.MqttValid());
    pub.MqttLog("goes nowhere");
    EXPECT_TRUE(std::regex_match(out.Text(), std::regex("token error .+\r\n"))) << out.Text();
  }
}

TEST(ConsolePublisherFailure, BadBrokerAddressPrintsTokenError) {
  console::Capture out;
  ConsolePublisher pub({.serverUri = "localhost:1883"});
  EXPECT_TRUE(pub.MqttLoad());
  EXPECT_FALSE(pub.MqttValid());
  pub.MqttLog("goes nowhere");
  EXPECT_EQ(out.Text(),
            "token error bad broker address \"localhost:1883\": want tcp://host:port\r\n");
}

}  // namespace
}  // namespace kelp::mqtt
