// The embedded broker side by side with Debian's mosquitto, both started here on free
// loopback ports as separate processes, measured in alternating pairs (mosquitto then
// kelp, kelp then mosquitto, ...) so that drift in the machine's load falls on both
// sides alike. Each pair gives one ratio kelp / mosquitto; the figure is the median of
// the pairs' ratios.
//
// Rates (messages per second from the first publish to the last delivery and, at QoS 1,
// the last PUBACK), each with two kinds of client:
//   - "raw": this tree's wire client, which writes whole batches of PUBLISH packets;
//   - "libmosquitto": mosquitto's own client library, one network thread per client, as
//     an independent cross-check that the raw client does not favour one broker.
// Scenarios: QoS 0 1 to 1, QoS 0 1 to 20, QoS 1 1 to 1. Goal: ratio >= 1.
// Memory: resident-memory growth of a fresh broker process for 500 idle clients (connected
// with keep-alive 60 s, no subscriptions). Goal: ratio <= 1.
//
//   mqtt_bench [PAIRS [memory|rates]]      (default 9 pairs, both parts)
// KELP_BENCH_BROKER names another embedded-broker binary (an older build, say).
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/packet.h"
#include "support/resident_memory.h"
#include "support/wire_client.h"

// Passed to posix_spawnp in Spawn so that each broker runs with this program's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using kelp::Bytes;
using kelp::ByteView;
using kelp::mqtt::WireClient;
namespace mq = kelp::mqtt;

constexpr auto kIoWait = 10s;
// The publisher stays at most this many messages ahead of the slowest subscriber (and, at QoS 1,
// of its own PUBACKs). Progress::Room releases it again only once a quarter of the window is free,
// so 125 messages.
constexpr std::uint64_t kWindow = 500;  // messages ahead of the slowest subscriber
constexpr std::size_t kPayloadSize = 64;
constexpr int kIdleClients = 500;

// One started broker process. Stop closes its pipe, reaps the process, removes its files and
// resets it.
struct BrokerProcess {
  std::string name;
  pid_t pid = -1;
  std::uint16_t port = 0;
  // Write end of the pipe that is the embedded broker's standard input. Closing it ends that
  // broker's getline loop, so it stops its broker and exits.
  int stdinFd = -1;     // the embedded broker stops when this closes
  std::string tempDir;  // mosquitto's configuration
};

// The zeroed sin_port asks the kernel for any free loopback port. getsockname reads back the port
// that was bound, and the socket is closed before the broker binds that port itself.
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

// Polls every 20 ms for up to kIoWait. The first successful dial shows the broker is listening,
// and that probe connection is dropped at once.
bool WaitListening(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kIoWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (WireClient::Dial(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The child's standard input becomes stdinFd when one is given. Its standard output goes to
// /dev/null, which also swallows the embedded broker's "ready" line. posix_spawnp looks argv[0] up
// in PATH.
pid_t Spawn(const std::vector<std::string>& args, int stdinFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);  // its "ready"
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp reports failure by a nonzero return value, which this maps to pid -1.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The embedded broker leaves on end of input, so closing its pipe is enough. mosquitto does not
// read standard input and needs SIGTERM. waitpid then blocks until the process has exited.
void Stop(BrokerProcess& b) {
  if (b.stdinFd >= 0) ::close(b.stdinFd);
  if (b.name == "mosquitto" && b.pid > 0) ::kill(b.pid, SIGTERM);
  if (b.pid > 0) ::waitpid(b.pid, nullptr, 0);
  if (!b.tempDir.empty()) {
    std::remove((b.tempDir + "/mosquitto.conf").c_str());
    ::rmdir(b.tempDir.c_str());
  }
  // Only the name survives the reset. A second Stop on the same object therefore closes, kills and
  // waits for nothing.
  BrokerProcess stopped;
  stopped.name = b.name;
  b = stopped;
}

std::optional<BrokerProcess> StartMosquitto() {
  BrokerProcess b;
  b.name = "mosquitto";
  // mkdtemp replaces the trailing XXXXXX in place with a unique directory name.
  char dir[] = "/tmp/kelp-mqtt-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return std::nullopt;
  b.tempDir = dir;
  b.port = FreePort();
  const std::string conf = b.tempDir + "/mosquitto.conf";
  // mosquitto listens only on the chosen loopback port, accepts clients without credentials, keeps
  // no state on disk, writes no log and disables Nagle. That matches the low-latency writes of the
  // raw client.
  std::ofstream(conf) << "listener " << b.port << " 127.0.0.1\n"
                      << "allow_anonymous true\npersistence false\nlog_dest none\n"
                      << "set_tcp_nodelay true\n";
  // A negative fd leaves mosquitto with this program's standard input.
  b.pid = Spawn({"mosquitto", "-c", conf}, -1);
  if (b.pid <= 0 || !WaitListening(b.port)) {
    Stop(b);
    return std::nullopt;
  }
  return b;
}

std::optional<BrokerProcess> StartKelp() {
  BrokerProcess b;
  b.name = "kelp";
  const char* binary = std::getenv("KELP_BENCH_BROKER");
  int fds[2];
  // O_CLOEXEC keeps the child from inheriting the write end, which would otherwise hold the pipe
  // open so the broker never sees end of input. The dup2 onto fd 0 clears the flag on the child's
  // own copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  b.port = FreePort();
  // KELP_BENCH_BROKER in the environment overrides the binary named by the build-time macro of the
  // same name.
  b.pid = Spawn({binary != nullptr ? binary : KELP_BENCH_BROKER, std::to_string(b.port)}, fds[0]);
  ::close(fds[0]);
  b.stdinFd = fds[1];
  if (b.pid <= 0 || !WaitListening(b.port)) {
    Stop(b);
    return std::nullopt;
  }
  return b;
}

// ---- raw wire client -------------------------------------------------------------

std::optional<WireClient> Connected(std::uint16_t port, const std::string& id) {
  // Succeeds only when the broker answers the CONNECT with an accepted CONNACK within kIoWait.
  // Keep-alive 60 s is long enough that no PINGREQ is due during a measurement.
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
  // Shared between the publisher loop and every reader. Set and Fail notify after releasing the
  // lock, and Room and Complete wait on cv.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint64_t> received;  // per subscriber; guarded by mu
  std::uint64_t acked = 0;              // PUBACKs to the publisher; guarded by mu
  bool failed = false;                  // guarded by mu

  explicit Progress(int subscribers) : received(static_cast<std::size_t>(subscribers), 0) {}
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
  // Waits until the slowest party is at most kWindow * 3 / 4 behind `sent`; returns the
  // room for more, or nullopt on failure or time-out.
  std::optional<std::uint64_t> Room(std::uint64_t sent, std::uint64_t count, bool acks) {
    std::unique_lock lock(mu);
    std::uint64_t room = 0;
    const bool ok = cv.wait_for(lock, kIoWait, [&] {
      // Starting from count when acks is false lets the subscribers alone decide, since none can
      // pass count.
      std::uint64_t done = acks ? acked : count;
      for (auto r : received) done = std::min(done, r);
      room = kWindow - std::min(kWindow, sent - done);
      return failed || room >= kWindow / 4;
    });
    if (!ok || failed) return std::nullopt;
    return room;
  }
  // Waits up to kIoWait for every subscriber, and at QoS 1 the PUBACK count, to reach count.
  // Returns false on failure or time-out.
  bool Complete(std::uint64_t count, bool acks) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kIoWait, [&] {
      if (failed) return true;
      if (acks && acked < count) return false;
      return std::all_of(received.begin(), received.end(),
                         [&](std::uint64_t r) { return r >= count; });
    }) && !failed;
  }
};

// Reads until `target` PUBLISH (or PUBACK) packets arrived, answering QoS 1 deliveries
// with PUBACK; reports progress after every read.
void Drain(WireClient& c, std::uint64_t target, bool qos1, std::uint64_t& field, Progress& p) {
  // got counts PUBLISH and PUBACK alike, because a subscriber only receives PUBLISH and the
  // publisher's socket only PUBACK.
  std::uint64_t got = 0;
  Bytes acks;
  while (got < target) {
    auto n = c.Fill(kIoWait);
    // A failed read, or one that brings nothing within kIoWait, marks the whole run failed and
    // ends this reader.
    if (!n || *n == 0) {
      p.Fail();
      return;
    }
    const ByteView buf = c.Buffered();
    std::size_t used = 0;
    for (;;) {
      mq::FixedHeader h;
      // Stops at the first packet not yet fully buffered. Its bytes stay unconsumed and are
      // completed by the next Fill.
      if (mq::ReadFixedHeader(buf.subspan(used), 1 << 20, h) != mq::FrameStatus::kComplete ||
          buf.size() - used < h.Total()) {
        break;
      }
      const auto type = h.Type();
      if (type == mq::PacketType::kPublish || type == mq::PacketType::kPuback) ++got;
      if (type == mq::PacketType::kPublish && qos1) {
        // The PUBLISH variable header is a big-endian topic length, the topic, then the 2-byte
        // packet id. For topic "bench/1/1" (9 bytes), the id is at body[11] and body[12].
        const auto* body = buf.data() + used + h.headerSize;
        const std::size_t topicLen = body[0] << 8 | body[1];
        const auto id = static_cast<std::uint16_t>(body[2 + topicLen] << 8 | body[3 + topicLen]);
        mq::Encode(acks, mq::Ack{.type = mq::PacketType::kPuback, .packetId = id});
      }
      used += h.Total();
    }
    c.Consume(used);
    // All PUBACKs owed for one read go out in a single write.
    if (!acks.empty()) {
      if (!c.SendRaw(acks)) {
        p.Fail();
        return;
      }
      acks.clear();
    }
    // Progress is published after every read, not every packet, so the publisher's Room sees it in
    // batches.
    p.Set(field, got);
  }
}

// Messages per second through the broker on `port`, or 0 when a client failed.
double RawRate(std::uint16_t port, int qos, int subscribers, std::uint64_t count) {
  // The topic differs per QoS and subscriber count, so one scenario's messages never reach another
  // scenario's clients.
  const std::string topic = "bench/" + std::to_string(qos) + "/" + std::to_string(subscribers);
  Progress progress(subscribers);
  std::vector<WireClient> subs;
  for (int i = 0; i < subscribers; ++i) {
    auto c = Connected(port, "sub-" + std::to_string(i));
    if (!c) return 0;
    // Receive waits for the SUBACK, so each subscriber is subscribed before the publisher connects
    // and no message is missed.
    if (!c->Send(
            mq::Subscribe{.packetId = 1, .topics = {{topic, static_cast<std::uint8_t>(qos)}}}) ||
        !c->Receive(kIoWait)) {
      return 0;
    }
    subs.push_back(std::move(*c));
  }
  auto pub = Connected(port, "pub");
  if (!pub) return 0;

  std::vector<std::jthread> threads;
  for (int i = 0; i < subscribers; ++i) {
    // Each thread drains one subscriber into its own slot of progress.received.
    threads.emplace_back([&, i] {
      Drain(subs[static_cast<std::size_t>(i)], count, qos == 1,
            progress.received[static_cast<std::size_t>(i)], progress);
    });
  }
  // At QoS 1 a further thread counts the broker's PUBACKs on the publisher's connection. The
  // publisher never acks, so qos1 is false here.
  if (qos == 1) threads.emplace_back([&] { Drain(*pub, count, false, progress.acked, progress); });

  const std::string payload(kPayloadSize, 'x');
  Bytes batch;
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  bool ok = true;
  while (ok && sent < count) {
    const auto room = progress.Room(sent, count, qos == 1);
    if (!room) break;
    const std::uint64_t n = std::min(*room, count - sent);
    batch.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
      // Packet ids cycle through 1..65535 and skip 0. For example, sent + i = 65535 gives 65535 %
      // 65535 + 1 = 1.
      const auto id = static_cast<std::uint16_t>((sent + i) % 65535 + 1);
      mq::EncodePublish(batch, mq::Publish{.qos = static_cast<std::uint8_t>(qos),
                                           .topic = topic,
                                           .packetId = id,
                                           .payload = payload});
    }
    // The whole batch goes to the broker in one write.
    ok = static_cast<bool>(pub->SendRaw(batch));
    sent += n;
  }
  // Fail wakes no reader. The drain threads still end only on reaching count or on a failed read.
  if (!ok || sent < count) progress.Fail();
  threads.clear();  // joins: every subscriber got everything, or failed
  // t1 is taken after the join, so the time spans from the first batch to the last delivery (and
  // last PUBACK).
  const auto t1 = std::chrono::steady_clock::now();
  // With all readers joined, this does not wait. It only reports whether every count was reached
  // without failure.
  if (!progress.Complete(count, qos == 1)) return 0;
  // Example: 100000 messages in 0.5 s gives 200000 msg/s.
  return static_cast<double>(count) / std::chrono::duration<double>(t1 - t0).count();
}

// ---- libmosquitto ----------------------------------------------------------------

// One libmosquitto client with its own network thread. Callbacks run on that thread.
class MosqClient {
 public:
  using OnMessage = std::function<void()>;

  // `this` is libmosquitto's user data, which the callbacks cast back. The object must therefore
  // keep its address, which is why copying is deleted and MosqRate holds subscribers by
  // unique_ptr.
  MosqClient(const std::string& id, OnMessage onMessage, OnMessage onPublished)
      : m(mosquitto_new(id.c_str(), true, this)),
        message(std::move(onMessage)),
        published(std::move(onPublished)) {
    if (m == nullptr) return;
    // Caps the number of QoS 1 messages awaiting PUBACK at 20.
    mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, 20);  // QoS 1 in flight, as the brokers
    mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int rc) {
      // A refused connection sets no flag but still counts as an answer, so Await returns false at
      // once instead of waiting out kIoWait.
      static_cast<MosqClient*>(self)->Signal(rc == 0 ? &MosqClient::connected : nullptr);
    });
    mosquitto_subscribe_callback_set(m, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<MosqClient*>(self)->Signal(&MosqClient::subscribed);
    });
    mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message*) {
      if (auto& f = static_cast<MosqClient*>(self)->message) f();
    });
    mosquitto_publish_callback_set(m, [](mosquitto*, void* self, int) {
      if (auto& f = static_cast<MosqClient*>(self)->published) f();
    });
  }
  // Disconnecting first lets mosquitto_loop_stop without force wait for the network thread to end
  // by itself before the client is destroyed.
  ~MosqClient() {
    if (m == nullptr) return;
    if (looping) {
      mosquitto_disconnect(m);
      mosquitto_loop_stop(m, false);
    }
    mosquitto_destroy(m);
  }
  MosqClient(const MosqClient&) = delete;
  MosqClient& operator=(const MosqClient&) = delete;

  bool Connect(std::uint16_t port) {
    if (m == nullptr || mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
      return false;
    // looping records whether the network thread runs, so the destructor stops it only when it was
    // started.
    looping = mosquitto_loop_start(m) == MOSQ_ERR_SUCCESS;
    return looping && Await(&MosqClient::connected);
  }
  bool Subscribe(const std::string& topic, int qos) {
    return mosquitto_subscribe(m, nullptr, topic.c_str(), qos) == MOSQ_ERR_SUCCESS &&
           Await(&MosqClient::subscribed);
  }
  bool Publish(const std::string& topic, const std::string& payload, int qos) {
    return mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, false) == MOSQ_ERR_SUCCESS;
  }

 private:
  // A null flag signals a failed answer. answered alone is enough to wake Await.
  void Signal(bool MosqClient::*flag) {
    {
      std::lock_guard lock(mu);
      if (flag != nullptr) this->*flag = true;
      answered = true;
    }
    cv.notify_all();
  }
  bool Await(bool MosqClient::*flag) {
    std::unique_lock lock(mu);
    // answered is cleared after the wait, so the next Await waits for a new callback. The result
    // is the flag itself, which is false on time-out or refusal.
    cv.wait_for(lock, kIoWait, [&] { return this->*flag || answered; });
    answered = false;
    return this->*flag;
  }

  mosquitto* m;
  OnMessage message, published;
  bool looping = false;
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false, subscribed = false, answered = false;  // guarded by mu
};

double MosqRate(std::uint16_t port, int qos, int subscribers, std::uint64_t count) {
  const std::string topic = "mbench/" + std::to_string(qos) + "/" + std::to_string(subscribers);
  Progress progress(subscribers);
  std::vector<std::unique_ptr<MosqClient>> subs;
  for (int i = 0; i < subscribers; ++i) {
    auto& field = progress.received[static_cast<std::size_t>(i)];
    // The counter is shared through a shared_ptr because std::function copies the lambda. It is
    // only touched on that subscriber's network thread.
    auto got = std::make_shared<std::uint64_t>(0);
    subs.push_back(std::make_unique<MosqClient>(
        "msub-" + std::to_string(i),
        [&progress, &field, got, count] {
          // Progress every few messages: the publisher waits for a quarter of its window.
          if (++*got % 16 == 0 || *got == count) progress.Set(field, *got);
        },
        nullptr));
    if (!subs.back()->Connect(port) || !subs.back()->Subscribe(topic, qos)) return 0;
  }
  auto acked = std::make_shared<std::uint64_t>(0);
  // Only QoS 1 publishes are counted as acknowledged. At QoS 0 the callback fires, but the count
  // is left alone.
  MosqClient pub("mpub", nullptr, [&progress, acked, qos, count] {
    if (qos == 1 && (++*acked % 16 == 0 || *acked == count)) progress.Set(progress.acked, *acked);
  });
  if (!pub.Connect(port)) return 0;

  const std::string payload(kPayloadSize, 'x');
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  while (sent < count) {
    const auto room = progress.Room(sent, count, qos == 1);
    if (!room) break;
    const std::uint64_t n = std::min(*room, count - sent);
    for (std::uint64_t i = 0; i < n; ++i) {
      // After a failed publish, Fail makes the next Room return nullopt, which ends the loop, and
      // Complete then returns false.
      if (!pub.Publish(topic, payload, qos)) {
        progress.Fail();
        break;
      }
    }
    sent += n;
  }
  // The time includes Complete's wait, so it spans from the first publish to the last delivery or
  // PUBACK.
  const bool ok = sent >= count && progress.Complete(count, qos == 1);
  const auto t1 = std::chrono::steady_clock::now();
  if (!ok) return 0;
  return static_cast<double>(count) / std::chrono::duration<double>(t1 - t0).count();
}

// ---- memory ----------------------------------------------------------------------

// Resident-memory growth in KiB of the broker for kIdleClients idle clients; -1 on failure.
long IdleGrowthKiB(const BrokerProcess& b) {
  // The baseline is read only after the fresh broker has had a moment to finish starting.
  std::this_thread::sleep_for(100ms);  // start-up settled
  const long before = kelp::test::ResidentKiB(b.pid);
  // The idle connections stay open until the function returns, so both readings fall while they
  // are all connected.
  std::vector<WireClient> idle;
  for (int i = 0; i < kIdleClients; ++i) {
    auto c = Connected(b.port, "idle-" + std::to_string(i));
    if (!c) return -1;
    idle.push_back(std::move(*c));
  }
  std::this_thread::sleep_for(200ms);  // let the broker settle
  const long after = kelp::test::ResidentKiB(b.pid);
  // A failed reading of either value gives -1.
  return before < 0 || after < 0 ? -1 : after - before;
}

// ---- pairs -----------------------------------------------------------------------

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // Example: {0.9, 1.1, 1.2, 1.4} has an even count, so the median is (1.1 + 1.2) / 2 = 1.15.
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// memory turns the goal check in main around: ratio <= 1 instead of >= 1.
struct Row {
  explicit Row(std::string n, bool mem = false) : name(std::move(n)), memory(mem) {}
  std::string name;
  bool memory;
  std::vector<double> mosquitto, kelp, ratios;
};

void Print(const Row& r) {
  // Needs at least one ratio, since the min and max are dereferenced. Callers print only rows that
  // collected one.
  const auto [lo, hi] = std::minmax_element(r.ratios.begin(), r.ratios.end());
  std::printf("%-40s %12.0f %12.0f %8.2f   %.2f..%.2f\n", r.name.c_str(), Median(r.mosquitto),
              Median(r.kelp), Median(r.ratios), *lo, *hi);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // A count that is not a number reads as 0 and is raised to 1.
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  // "memory" or "rates" selects one part. Any other value runs both.
  const std::string only = argc > 2 ? argv[2] : "";
  ::signal(SIGPIPE, SIG_IGN);
  // libmosquitto must be initialised before mosquitto_new, and is cleaned up once after all
  // clients are gone.
  mosquitto_lib_init();

  std::printf(
      "%d alternating pairs; figures are medians, the ratio is the median of the pairs'"
      " ratios kelp / mosquitto\n\n",
      pairs);
  std::printf("%-40s %12s %12s %8s   %s\n", "", "mosquitto", "kelp", "ratio", "ratio range");
  std::vector<Row> rows;
  bool ok = true;

  // Memory first, on fresh processes for every measurement.
  Row mem("RSS growth, 500 idle clients (KiB)", true);
  for (int i = 0; i < pairs && ok && only != "rates"; ++i) {
    long growth[2] = {-1, -1};  // mosquitto, kelp
    for (int k = 0; k < 2; ++k) {
      // Pair 0 measures mosquitto then kelp, pair 1 kelp then mosquitto, and so on, so both sides
      // share the machine's drift.
      const int side = (i + k) % 2;
      auto b = side == 0 ? StartMosquitto() : StartKelp();
      if (!b) {
        ok = false;
        break;
      }
      growth[side] = IdleGrowthKiB(*b);
      Stop(*b);
    }
    // mosquitto's growth is the divisor and must be positive. Kelp's may be 0.
    if (!ok || growth[0] <= 0 || growth[1] < 0) {
      ok = false;
      break;
    }
    mem.mosquitto.push_back(static_cast<double>(growth[0]));
    mem.kelp.push_back(static_cast<double>(growth[1]));
    mem.ratios.push_back(static_cast<double>(growth[1]) / static_cast<double>(growth[0]));
  }
  if (ok && !mem.ratios.empty()) {
    Print(mem);
    rows.push_back(mem);
  }
  if (only == "memory") return ok ? 0 : 1;

  // The rate scenarios reuse one process per broker for all pairs.
  auto mosq = StartMosquitto();
  auto kelp = StartKelp();
  if (!mosq || !kelp) {
    std::fprintf(stderr, "could not start the brokers\n");
    return 1;
  }
  struct Scenario {
    const char* name;
    bool libmosquitto;
    int qos, subscribers;
    std::uint64_t count;
  };
  // The 20-subscriber and libmosquitto scenarios send fewer messages, since each message is
  // delivered 20 times or costs one call per message.
  const Scenario scenarios[] = {
      {"raw: QoS 0, 1 to 1 (msg/s)", false, 0, 1, 100'000},
      {"raw: QoS 0, 1 to 20 (msg/s)", false, 0, 20, 10'000},
      {"raw: QoS 1, 1 to 1 (msg/s)", false, 1, 1, 20'000},
      {"libmosquitto: QoS 0, 1 to 1 (msg/s)", true, 0, 1, 50'000},
      {"libmosquitto: QoS 0, 1 to 20 (msg/s)", true, 0, 20, 5'000},
      {"libmosquitto: QoS 1, 1 to 1 (msg/s)", true, 1, 1, 10'000},
  };
  for (const Scenario& s : scenarios) {
    Row row(s.name);
    for (int i = 0; i < pairs && ok; ++i) {
      double rate[2] = {0, 0};
      for (int k = 0; k < 2; ++k) {
        const int side = (i + k) % 2;
        const std::uint16_t port = side == 0 ? mosq->port : kelp->port;
        rate[side] = s.libmosquitto ? MosqRate(port, s.qos, s.subscribers, s.count)
                                    : RawRate(port, s.qos, s.subscribers, s.count);
      }
      // A rate of 0 marks a failed or timed-out client on either side and ends the benchmark.
      if (rate[0] <= 0 || rate[1] <= 0) {
        std::fprintf(stderr, "%s: a client failed or timed out\n", s.name);
        ok = false;
        break;
      }
      row.mosquitto.push_back(rate[0]);
      row.kelp.push_back(rate[1]);
      row.ratios.push_back(rate[1] / rate[0]);
    }
    if (!ok) break;
    Print(row);
    rows.push_back(row);
  }
  Stop(*mosq);
  Stop(*kelp);
  mosquitto_lib_cleanup();
  if (!ok) return 1;

  // The exit status reflects failures only. A goal that is not met is reported here but still
  // returns 0.
  bool met = true;
  for (const Row& r : rows) {
    const double ratio = Median(r.ratios);
    met = met && (r.memory ? ratio <= 1.0 : ratio >= 1.0);
  }
  std::printf("\ngoal (every rate >= 1.0x mosquitto, memory growth <= 1.0x): %s\n",
              met ? "met" : "NOT met");
  return 0;
}
