// The embedded broker side by side with Debian's mosquitto, both started here on free
// loopback ports as separate processes and driven by the same raw-socket clients:
// QoS 0 message rate to 1 and to 20 subscribers, QoS 1 rate to 1 subscriber, and the
// resident memory of each broker process holding 1000 idle clients. Prints the ratios
// (embedded / mosquitto) at the end; the goal is rates >= 1 and memory <= 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/packet.h"
#include "support/resident_memory.h"
#include "support/wire_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kelp::Bytes;
using kelp::ByteView;
using kelp::mqtt::WireClient;
namespace mq = kelp::mqtt;

constexpr auto kIoWait = 10s;
constexpr std::uint64_t kWindow = 500;  // messages ahead of the slowest subscriber
constexpr std::size_t kPayloadSize = 64;

struct BrokerProcess {
  std::string name;
  pid_t pid = -1;
  std::uint16_t port = 0;
  int stdinFd = -1;  // the embedded broker stops when this closes
};

BrokerProcess gMosquitto{.name = "mosquitto"};
BrokerProcess gKelp{.name = "kelp"};
std::string gTempDir;

// Results for the closing summary, keyed by scenario then broker.
std::map<std::string, std::map<std::string, double>> gResults;

std::uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool WaitListening(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kIoWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (WireClient::Dial(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

pid_t Spawn(const std::vector<std::string>& args, int stdinFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool StartBrokers() {
  char dir[] = "/tmp/kelp-mqtt-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return false;
  gTempDir = dir;
  gMosquitto.port = FreePort();
  const std::string conf = gTempDir + "/mosquitto.conf";
  std::ofstream(conf) << "listener " << gMosquitto.port << " 127.0.0.1\n"
                      << "allow_anonymous true\npersistence false\nlog_dest none\n";
  gMosquitto.pid = Spawn({"mosquitto", "-c", conf}, -1);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  gKelp.port = FreePort();
  gKelp.pid = Spawn({KELP_BENCH_BROKER, std::to_string(gKelp.port)}, fds[0]);
  ::close(fds[0]);
  gKelp.stdinFd = fds[1];
  return gMosquitto.pid > 0 && gKelp.pid > 0 && WaitListening(gMosquitto.port) &&
         WaitListening(gKelp.port);
}

void StopBrokers() {
  if (gKelp.stdinFd >= 0) ::close(gKelp.stdinFd);
  if (gMosquitto.pid > 0) ::kill(gMosquitto.pid, SIGTERM);
  for (pid_t pid : {gKelp.pid, gMosquitto.pid}) {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  std::remove((gTempDir + "/mosquitto.conf").c_str());
  ::rmdir(gTempDir.c_str());
}

std::optional<WireClient> Connected(std::uint16_t port, const std::string& id) {
  auto c = WireClient::Dial(port);
  if (!c) return std::nullopt;
  mq::Connect connect;
  connect.keepAlive = 60;
  connect.clientId = id;
  auto ack = c->Handshake(connect, kIoWait);
  if (!ack || ack->code != mq::ConnackCode::kAccepted) return std::nullopt;
  return std::move(*c);
}

// How far every party got, for the publisher's window.
struct Progress {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint64_t> received;  // per subscriber; guarded by mu
  std::uint64_t acked = 0;              // PUBACKs to the publisher; guarded by mu
  bool failed = false;                  // guarded by mu

  void Set(std::uint64_t& field, std::uint64_t v) {
    {
      std::lock_guard lock(mu);
      field = v;
    }
    cv.notify_all();
  }
  void Fail() {
    {
      std::lock_guard lock(mu);
      failed = true;
    }
    cv.notify_all();
  }
};

// Reads until `target` PUBLISH (or, with `acks`, PUBACK) packets arrived, answering
// QoS 1 deliveries with PUBACK; reports progress after every read.
void Drain(WireClient& c, std::uint64_t target, bool qos1, std::uint64_t& field, Progress& p) {
  std::uint64_t got = 0;
  Bytes acks;
  while (got < target) {
    auto n = c.Fill(kIoWait);
    if (!n || *n == 0) {
      p.Fail();
      return;
    }
    const ByteView buf = c.Buffered();
    std::size_t used = 0;
    for (;;) {
      mq::FixedHeader h;
      if (mq::ReadFixedHeader(buf.subspan(used), 1 << 20, h) != mq::FrameStatus::kComplete ||
          buf.size() - used < h.Total()) {
        break;
      }
      const auto type = h.Type();
      if (type == mq::PacketType::kPublish || type == mq::PacketType::kPuback) ++got;
      if (type == mq::PacketType::kPublish && qos1) {
        const auto* body = buf.data() + used + h.headerSize;
        const std::size_t topicLen = body[0] << 8 | body[1];
        const auto id = static_cast<std::uint16_t>(body[2 + topicLen] << 8 | body[3 + topicLen]);
        mq::Encode(acks, mq::Ack{.type = mq::PacketType::kPuback, .packetId = id});
      }
      used += h.Total();
    }
    c.Consume(used);
    if (!acks.empty()) {
      if (!c.SendRaw(acks)) {
        p.Fail();
        return;
      }
      acks.clear();
    }
    p.Set(field, got);
  }
}

// Publishes `count` messages to `subscribers` subscribers at `qos`; returns the time
// from the first publish to the last delivery (and acknowledgement), or 0 on failure.
double PublishRun(const BrokerProcess& b, int qos, int subscribers, std::uint64_t count) {
  const std::string topic = "bench/" + std::to_string(qos) + "/" + std::to_string(subscribers);
  Progress progress;
  progress.received.assign(static_cast<std::size_t>(subscribers), 0);
  std::vector<WireClient> subs;
  for (int i = 0; i < subscribers; ++i) {
    auto c = Connected(b.port, "sub-" + std::to_string(i));
    if (!c) return 0;
    const std::string filter = topic;
    if (!c->Send(
            mq::Subscribe{.packetId = 1, .topics = {{filter, static_cast<std::uint8_t>(qos)}}}) ||
        !c->Receive(kIoWait)) {
      return 0;
    }
    subs.push_back(std::move(*c));
  }
  auto pub = Connected(b.port, "pub");
  if (!pub) return 0;

  std::vector<std::jthread> threads;
  for (int i = 0; i < subscribers; ++i) {
    threads.emplace_back([&, i] {
      Drain(subs[static_cast<std::size_t>(i)], count, qos == 1,
            progress.received[static_cast<std::size_t>(i)], progress);
    });
  }
  if (qos == 1) {
    threads.emplace_back([&] { Drain(*pub, count, false, progress.acked, progress); });
  }

  const std::string payload(kPayloadSize, 'x');
  Bytes batch;
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  bool ok = true;
  while (ok && sent < count) {
    std::uint64_t room = 0;
    {
      std::unique_lock lock(progress.mu);
      ok = progress.cv.wait_for(lock, kIoWait, [&] {
        std::uint64_t done = qos == 1 ? progress.acked : count;
        for (auto r : progress.received) done = std::min(done, r);
        room = kWindow - std::min(kWindow, sent - done);
        return progress.failed || room >= kWindow / 4;
      }) && !progress.failed;
    }
    const std::uint64_t n = std::min(room, count - sent);
    batch.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto id = static_cast<std::uint16_t>((sent + i) % 65535 + 1);
      mq::EncodePublish(batch, mq::Publish{.qos = static_cast<std::uint8_t>(qos),
                                           .topic = topic,
                                           .packetId = id,
                                           .payload = payload});
    }
    if (ok && !pub->SendRaw(batch)) ok = false;
    sent += n;
  }
  threads.clear();  // joins: every subscriber got everything, or failed
  const auto t1 = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(progress.mu);
    if (!ok || progress.failed) return 0;
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

BrokerProcess& Target(const benchmark::State& state) {
  return state.range(0) == 0 ? gMosquitto : gKelp;
}

void Rate(benchmark::State& state, const char* scenario, int qos, int subscribers,
          std::uint64_t count) {
  auto& b = Target(state);
  double seconds = 0;
  std::uint64_t messages = 0;
  for (auto _ : state) {
    const double s = PublishRun(b, qos, subscribers, count);
    if (s <= 0) {
      state.SkipWithError("a client failed or timed out");
      return;
    }
    state.SetIterationTime(s);
    seconds += s;
    messages += count;
  }
  state.SetLabel(b.name);
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages) / seconds);
  state.counters["deliveries/s"] = benchmark::Counter(
      static_cast<double>(messages * static_cast<std::uint64_t>(subscribers)) / seconds);
  gResults[scenario][b.name] = static_cast<double>(messages) / seconds;
}

void BM_Qos0OneToOne(benchmark::State& state) {
  Rate(state, "QoS 0, 1 to 1 (msg/s)", 0, 1, 200'000);
}
void BM_Qos0OneToTwenty(benchmark::State& state) {
  Rate(state, "QoS 0, 1 to 20 (msg/s)", 0, 20, 20'000);
}
void BM_Qos1OneToOne(benchmark::State& state) {
  Rate(state, "QoS 1, 1 to 1 (msg/s)", 1, 1, 50'000);
}

void BM_IdleClientsMemory(benchmark::State& state) {
  auto& b = Target(state);
  constexpr int kClients = 1000;
  long before = 0, after = 0;
  for (auto _ : state) {
    before = kelp::test::ResidentKiB(b.pid);
    std::vector<WireClient> idle;
    for (int i = 0; i < kClients; ++i) {
      auto c = Connected(b.port, "idle-" + std::to_string(i));
      if (!c) {
        state.SkipWithError("connect failed");
        return;
      }
      idle.push_back(std::move(*c));
    }
    std::this_thread::sleep_for(200ms);  // let the broker settle
    after = kelp::test::ResidentKiB(b.pid);
  }
  state.SetLabel(b.name);
  state.counters["rss_idle_KiB"] = static_cast<double>(before);
  state.counters["rss_1000_clients_KiB"] = static_cast<double>(after);
  gResults["RSS with 1000 idle clients (KiB)"][b.name] = static_cast<double>(after);
}

// Mosquitto (0) first, then the embedded broker (1), for each scenario; memory first,
// on fresh processes.
BENCHMARK(BM_IdleClientsMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qos0OneToOne)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qos0OneToTwenty)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qos1OneToOne)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!StartBrokers()) {
    std::fprintf(stderr, "could not start the brokers\n");
    StopBrokers();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopBrokers();

  std::printf("\n%-36s %14s %14s %8s\n", "", "mosquitto", "kelp", "ratio");
  bool met = true;
  for (const auto& [scenario, byBroker] : gResults) {
    auto m = byBroker.find("mosquitto"), k = byBroker.find("kelp");
    if (m == byBroker.end() || k == byBroker.end()) continue;
    const double ratio = k->second / m->second;
    std::printf("%-36s %14.0f %14.0f %8.2f\n", scenario.c_str(), m->second, k->second, ratio);
    const bool memory = scenario.starts_with("RSS");
    met = met && (memory ? ratio <= 1.0 : ratio >= 1.0);
  }
  std::printf("goal (rates >= mosquitto, memory <= mosquitto): %s\n", met ? "met" : "NOT met");
  return 0;
}
