// The console-log publisher's MQTT client against the embedded broker on a loopback
// port: what one MqttLog costs its caller, how many lines per second reach the socket,
// and how long the first connect takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "mqtt/broker.h"
#include "mqtt/console_publisher.h"
#include "mqtt/mqtt_client.h"
#include "quiet_benchmarks.h"

namespace {

using namespace std::chrono_literals;
namespace mq = kelp::mqtt;

std::unique_ptr<mq::Broker> StartBroker() {
  mq::BrokerSettings s;
  s.host = "127.0.0.1";
  s.port = 0;
  auto b = std::make_unique<mq::Broker>(s);
  if (!b->Listen() || !b->Serve()) return nullptr;
  return b;
}

mq::MqttClientSettings Settings(std::uint16_t port) {
  mq::MqttClientSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.clientId = "bench";
  return s;
}

// Waits until everything queued has been handed to the socket.
void Drain(const mq::MqttClient& client) {
  while (client.Stats().queuedBytes > 0) std::this_thread::yield();
}

// The caller's side of one console-log line: payload formatting, encoding, posting.
void BM_MqttLogCall(benchmark::State& state) {
  auto broker = StartBroker();
  if (!broker) {
    state.SkipWithError("no broker");
    return;
  }
  mq::MqttClient client(Settings(broker->Port()));
  if (!client.Connect()) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    client.Publish(mq::kLogTopic, mq::LogPayload(std::chrono::system_clock::now(),
                                                 "a console line of a usual length"));
  }
  Drain(client);  // outside the timed loop
  state.counters["dropped"] = static_cast<double>(client.Stats().publishDropped);
}
BENCHMARK(BM_MqttLogCall);

// Lines per second from Publish to the socket, in bursts of 1000 lines of 100 bytes.
void BM_PublishThroughput(benchmark::State& state) {
  auto broker = StartBroker();
  if (!broker) {
    state.SkipWithError("no broker");
    return;
  }
  mq::MqttClient client(Settings(broker->Port()));
  if (!client.Connect()) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string line(100, 'x');
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) client.Publish(mq::kLogTopic, line);
    Drain(client);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["dropped"] = static_cast<double>(client.Stats().publishDropped);
}
BENCHMARK(BM_PublishThroughput)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Dial, CONNECT and CONNACK on loopback, then Stop.
void BM_FirstConnect(benchmark::State& state) {
  auto broker = StartBroker();
  if (!broker) {
    state.SkipWithError("no broker");
    return;
  }
  for (auto _ : state) {
    mq::MqttClient client(Settings(broker->Port()));
    if (!client.Connect()) {
      state.SkipWithError("connect failed");
      return;
    }
  }
}
BENCHMARK(BM_FirstConnect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kelp::bench::RunQuietly(argc, argv); }
