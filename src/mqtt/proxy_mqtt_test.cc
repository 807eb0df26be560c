/*
 * Checks the log lines proxyMQTT writes in each start-up outcome: a normal start, a port already
 * taken, and a serving thread that cannot be created. LogLines gathers the JSON lines the logger
 * emits, and Has matches a line's level and message by prefix, leaving out the timestamp.
 */
#include "mqtt/proxy_mqtt.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/thread_start.h"
#include "support/silent_listener.h"
#include "support/wire_client.h"

namespace kelp::mqtt {
namespace {

using namespace std::chrono_literals;

// A service logger whose JSON lines are kept for inspection.
class LogLines {
 public:
  LogLines() {
    auto made = log::New(
        [this](std::string_view line) {
          std::lock_guard lock(mu);
          lines.emplace_back(line);
        },
        "debug");
    logger = *made;
  }
  // Returns a copy taken under the lock, so the caller can read it while the broker may still be
  // logging.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
  const log::Logger& Logger() const { return *logger; }

 private:
  std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu
  std::shared_ptr<const log::Logger> logger;
};

bool Has(const std::string& line, const std::string& level, const std::string& message) {
  // Relies on the logger writing level, message and ts in that order; a message holding characters
  // that JSON escapes would not match.
  return line.starts_with(R"({"level":")" + level + R"(","message":")" + message + R"(","ts":")");
}

TEST(ProxyMqtt, StartsTheBrokerAndLogsWhereItListens) {
  LogLines log;
  // Port 0 lets the system choose a free port, which Port() then reports.
  auto broker = proxyMQTT(log.Logger(), {.host = "127.0.0.1", .port = 0});
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Has(lines[0], "info", "MQTT Serve Start 127.0.0.1:" + std::to_string(broker->Port())))
      << lines[0];

  auto c = WireClient::Dial(broker->Port());
  ASSERT_TRUE(c);
  // A completed handshake proves the logged address really serves MQTT.
  auto ack = c->Handshake(Connect{.clientId = "x"}, 10s);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->code, ConnackCode::kAccepted);
}

TEST(ProxyMqtt, PortInUseIsLoggedAndStartUpGoesOn) {
  // Port 0 gives a free port that the silent listener then keeps busy.
  auto taken = SilentListener::Open(0);
  ASSERT_TRUE(taken);
  LogLines log;
  auto broker = proxyMQTT(log.Logger(), {.port = taken->Port()});
  ASSERT_NE(broker, nullptr);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Has(lines[0], "error", "Failed to listen on port MQTT")) << lines[0];
  EXPECT_TRUE(Has(lines[1], "info", "MQTT Serve Start (no listener)")) << lines[1];
  broker->Stop();
}

// Serving can fail (here: its thread cannot be created); the start line still follows
// the error line.
TEST(ProxyMqtt, ServeFailureIsLoggedAndTheStartLineFollows) {
  LogLines log;
  // Only the next thread start fails, so Listen succeeds and Serve cannot start its thread.
  FailNextThreadStarts(1);
  auto broker = proxyMQTT(log.Logger(), {.port = 0});
  ASSERT_NE(broker, nullptr);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Has(lines[0], "error",
                  "MQTT Serve Error thread creation failed: Resource temporarily unavailable"))
      << lines[0];
  EXPECT_TRUE(Has(lines[1], "error",
                  "MQTT Serve Start thread creation failed: Resource temporarily unavailable"))
      << lines[1];
  broker->Stop();
}

}  // namespace
}  // namespace kelp::mqtt
