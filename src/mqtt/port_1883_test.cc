// Runs the process's broker and publisher on their fixed port 1883.
#include <gtest/gtest.h>

#include <regex>

#include "core/console.h"
#include "mqtt/console_publisher.h"
#include "mqtt/proxy_mqtt.h"
#include "support/paho_test_client.h"
#include "support/silent_listener.h"

namespace kelp::mqtt {
namespace {

using namespace std::chrono_literals;

// A debug-level logger whose sink discards every line.
std::shared_ptr<const log::Logger> QuietLogger() {
  return *log::New([](std::string_view) {}, "debug");
}

// Needs port 1883 free on the machine. The subscription is made before the publisher loads, so the
// banner message expected below has a subscriber to reach.
TEST(Port1883, PublisherReachesTheProcessBrokerOnLocalhost) {
  auto broker = proxyMQTT(*QuietLogger());
  ASSERT_EQ(broker->Port(), 1883);
  testing::PahoTestClient sub("tcp://localhost:1883", "watcher");
  sub.Connect();
  sub.Subscribe(std::string(kLogTopic), 0);

  ConsolePublisher pub;  // the process's own settings
  ASSERT_TRUE(pub.MqttLoad());
  EXPECT_TRUE(pub.MqttValid());
  auto m = sub.Next();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->to_string().ends_with(": " + std::string(kConsoleBanner)));
}

TEST(Port1883, TakenByAProgramThatIsNotMqtt) {
  // Holds port 1883 without speaking MQTT, so the broker's listen fails and the publisher's
  // connect gets no answer.
  auto squatter = SilentListener::Open(1883);
  ASSERT_TRUE(squatter) << squatter.error().Message();
  std::vector<std::string> lines;
  auto logger = *log::New([&](std::string_view l) { lines.emplace_back(l); }, "debug");
  auto broker = proxyMQTT(*logger);  // returns: start-up goes on
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(R"("message":"Failed to listen on port MQTT")"), std::string::npos);

  console::Capture out;
  PublisherSettings settings;
  settings.connectTimeout = 1s;  // the squatter never answers
  ConsolePublisher pub(settings);
  EXPECT_TRUE(pub.MqttLoad());
  EXPECT_FALSE(pub.MqttValid());
  // The publisher's failure shows on the console as a single "token error" line.
  EXPECT_TRUE(std::regex_match(out.Text(), std::regex("token error .+\r\n"))) << out.Text();
}

}  // namespace
}  // namespace kelp::mqtt
