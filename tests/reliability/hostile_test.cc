// Hostile network input: idle and malformed MQTT connections, deep topics, device-log
// clients that never read, and command-channel input made of noise. The server stays up,
// serves normal clients, and forwards every device-log block to the clients that read.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>
#include <vector>

#include "reliability_fixture.h"
#include "support/wire_client.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kelp::mqtt::WireClient;

// A TCP connection to 127.0.0.1:`port`; -1 on failure.
int dial(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor is closed here, so callers only ever own descriptors that `dial`
  // returned.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The copy covers the view's full length, so embedded zero bytes in the test strings reach the
// socket.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST_F(ReliabilityTest, ThousandIdleConnectionsOnTheBroker) {
  Start();
  std::vector<int> idle;
  // All 1000 connections stay open and silent until after the normal client is checked. Any failed
  // dial stops the test at that index.
  for (int i = 0; i < 1000; ++i) {
    const int fd = dial(1883);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  const auto start = Clock::now();
  ExpectBrokerDelivers();
  Figure("a normal client served beside 1000 idle connections in " +
         std::to_string(MsSince(start)) + " ms");
  for (int fd : idle) close(fd);
}

TEST_F(ReliabilityTest, MalformedMqttPackets) {
  Start();
  // This 14-byte packet is prefixed to the cases that must get past a handshake before their
  // malformed part is read.
  const std::string connect("\x10\x0c\x00\x04MQTT\x04\x02\x00\x00\x00\x00", 14);
  // A fixed seed makes the 65536 bytes of noise identical on every run, so a failure reproduces.
  std::mt19937 rng(12);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::pair<const char*, std::string> cases[] = {
      {"reserved packet type 0", std::string("\x00\x00", 2)},
      {"reserved packet type 15", std::string("\xf0\x00", 2)},
      {"remaining length of five bytes", std::string("\x10\xff\xff\xff\xff\x7f", 6)},
      {"CONNECT of another protocol",
       std::string("\x10\x0c\x00\x04MQTX\x04\x02\x00\x00\x00\x00", 14)},
      {"CONNECT with a short body", std::string("\x10\x05\x00\x04MQ", 7)},
      {"PUBLISH before CONNECT", std::string("\x30\x05\x00\x01t", 5) + "xy"},
      {"second CONNECT", connect + connect},
      {"SUBSCRIBE with wrong flags", connect + std::string("\x80\x06\x00\x01\x00\x01t\x00", 8)},
      {"SUBSCRIBE without topics", connect + std::string("\x82\x02\x00\x01", 4)},
      {"huge remaining length, then silence",
       connect + std::string("\x30\xff\xff\xff\x7f", 5) + "\x00\x01t"},
      {"64 KiB of noise", noise},
  };
  // Each case gets a fresh connection, so state left by one case cannot affect the next.
  for (const auto& [name, bytes] : cases) {
    auto c = WireClient::Dial(1883);
    ASSERT_TRUE(c) << name;
    ASSERT_TRUE(c->SendRaw(bytesOf(bytes))) << name;
    // Whether the broker closes the connection is only recorded, not asserted. Pass or fail rests
    // on `ExpectServing` and the memory bound below.
    const bool closed = c->WaitClosed(2s);
    Figure(std::string(name) + ": connection " +
           (closed ? "closed by the broker" : "still open after 2 s"));
  }
  ExpectServing();
  const long rss = kelp::test::ResidentKiB(Server().Pid());
  Figure("server resident memory after the malformed packets: " + std::to_string(rss) + " KiB");
  // The bound is in KiB: 512 * 1024 KiB is 512 MiB.
  EXPECT_LT(rss, 512 * 1024);
}

TEST_F(ReliabilityTest, DeepTopics) {
  Start();
  constexpr int kLevels = 30000;
  std::string filter = "+", topic = "t";
  // The loop starts at 1, so both strings end with 30000 levels: "+" plus 29999 "/+", and "t" plus
  // 29999 "/t".
  for (int i = 1; i < kLevels; ++i) {
    filter += "/+";
    topic += "/t";
  }
  auto sub = WireClient::Dial(1883);
  auto pub = WireClient::Dial(1883);
  ASSERT_TRUE(sub && pub);
  // The same Connect is reused; only `clientId` changes between the two handshakes.
  kelp::mqtt::Connect hello;
  hello.clientId = "deep-sub";
  ASSERT_TRUE(sub->Handshake(hello, 5s));
  hello.clientId = "deep-pub";
  ASSERT_TRUE(pub->Handshake(hello, 5s));
  // In MQTT a trailing "/#" also matches its parent level, so the topic matches this filter as
  // well as `filter`.
  const std::string hashed = filter + "/#";
  kelp::mqtt::Subscribe subscribe;
  subscribe.packetId = 1;
  subscribe.topics = {kelp::mqtt::TopicRequest{filter, 0}, kelp::mqtt::TopicRequest{hashed, 0}};
  ASSERT_TRUE(sub->Send(subscribe));
  // The acknowledgement's contents are not checked, only that a packet arrived within 10 s.
  auto ack = sub->Receive(10s);
  ASSERT_TRUE(ack) << ack.error().Message();
  // Timing starts after the subscription, so it covers only the publish through to delivery.
  const auto start = Clock::now();
  kelp::mqtt::Publish publish;
  publish.topic = topic;
  publish.payload = "deep";
  ASSERT_TRUE(pub->Send(publish));
  // The session matches through both filters; the broker delivers the message once.
  auto got = sub->Receive(10s);
  ASSERT_TRUE(got) << got.error().Message();
  // `get_if` yields null when the received packet is not a Publish, which the next assertion
  // rejects.
  const auto* p = std::get_if<kelp::mqtt::Publish>(&*got);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->payload, "deep");
  Figure(fmt::format("a {}-level topic matched against two {}-level filters and delivered in {} ms",
                     kLevels, kLevels, MsSince(start)));
}

// Half of 100 device-log clients never read. The device sends blocks large enough to fill
// their socket buffers; the other half must still receive every block, in order.
TEST_F(ReliabilityTest, DeviceLogClientsThatNeverRead) {
  Start();
  ASSERT_TRUE(Open().status());
  std::vector<int> readers, idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = dial(3490);
    ASSERT_GE(fd, 0) << "client " << i;
    (i % 2 ? idle : readers).push_back(fd);
  }
  std::this_thread::sleep_for(200ms);  // the server registers the clients as they connect
  constexpr int kBlocks = 400;
  const std::string pad(600, 'x');
  // The marker is zero-padded to four digits, so every block starts with a 9-character tag. With
  // the 600-byte pad, that makes the 609 bytes reported below.
  const std::string last = fmt::format("blk {:04d} ", kBlocks - 1);
  const auto start = Clock::now();
  // Reads until every reader holds the last block, or 30 s have passed.
  std::map<int, std::string> got;  // the reading thread's until it is joined
  std::jthread reading([&] {
    std::vector<pollfd> fds;
    for (int fd : readers) fds.push_back({fd, POLLIN, 0});
    char buf[65536];
    std::size_t done = 0;
    while (done < readers.size() && MsSince(start) < 30000) {
      // The 100 ms timeout lets the 30 s limit be rechecked even when nothing arrives. Poll errors
      // simply retry.
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      // `done` is recounted from zero on each pass, as the number of readers whose text now holds
      // the last marker.
      done = 0;
      for (auto& p : fds) {
        if (p.revents & POLLIN) {
          const ssize_t n = read(p.fd, buf, sizeof buf);
          if (n > 0) got[p.fd].append(buf, static_cast<std::size_t>(n));
        }
        if (got[p.fd].find(last) != std::string::npos) ++done;
      }
    }
  });
  // Blocks are sent while the thread drains the readers. If an ASSERT returns early, the jthread
  // destructor still joins, after the loop's own 30 s limit at most.
  for (int i = 0; i < kBlocks; ++i)
    ASSERT_TRUE(Sim().Control(fmt::format("dlt blk {:04d} {}", i, pad)));
  reading.join();
  int complete = 0;
  for (int fd : readers) {
    const std::string& text = got[fd];
    std::size_t at = 0;
    int seen = 0;
    // Markers are searched in order from the previous hit, so a gap or reordering stops the count.
    // For example, text holding 0000, then 0002, then 0001 gives `seen` of 2, because 0002 is not
    // found after 0001.
    for (int i = 0; i < kBlocks; ++i) {
      at = text.find(fmt::format("blk {:04d} ", i), at);
      if (at == std::string::npos) break;
      ++seen;
    }
    if (seen == kBlocks) ++complete;
  }
  Figure(fmt::format(
      "{} blocks of {} bytes to 100 clients, 50 never reading: {}/50 readers got every block "
      "in order within {} ms",
      kBlocks, pad.size() + 9, complete, MsSince(start)));
  EXPECT_EQ(complete, 50);
  for (int fd : readers) close(fd);
  for (int fd : idle) close(fd);
}

TEST_F(ReliabilityTest, CommandChannelNoise) {
  Start();
  ASSERT_TRUE(Open().status());
  std::mt19937 rng(7);
  // 4 * 1024 * 1024 - 1024 is 4193280 bytes.
  std::string noise(4 * 1024 * 1024 - 1024, '\0');  // just under gRPC's 4 MiB message limit
  for (char& c : noise) c = static_cast<char>(rng());
  // There are 200000 characters in all: 100000 opening brackets, then 100000 closing ones.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  std::string objects;
  // Each of the 100000 `{"a":` prefixes opens an object. A single 1 and 100000 closing braces
  // close them all.
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(100000, '}');
  const std::string badUtf8 =
      "{\"method\":\"\xff\xfe\xc0\x80\",\"type\":\"read\",\"body\":{\"file\":\"\xed\xa0\x80\"}}";
  const std::pair<const char*, std::string> payloads[] = {
      {"4 MiB of noise", noise},
      {"100,000 nested brackets", nested},
      {"100,000 nested objects", objects},
      {"invalid UTF-8", badUtf8},
  };
  const auto start = Clock::now();
  int calls = 0;
  for (const auto& [name, payload] : payloads) {
    // There are 4 payloads × 12 codes × 2 directions, giving 96 calls that each expect an OK
    // status.
    for (int code = 0; code < 12; ++code) {
      for (bool write : {false, true}) {
        grpc::ClientContext ctx;
        // Each call gets its own 30 s deadline. A context is not reused across calls.
        ctx.set_deadline(std::chrono::system_clock::now() + 30s);
        SerialData req, rsp;
        req.set_data(Frame(code, payload));
        SerialStatus st;
        const grpc::Status s =
            write ? Stub().SerialWrite(&ctx, req, &st) : Stub().SerialRead(&ctx, req, &rsp);
        // EXPECT rather than ASSERT lets every payload, code and direction run even after a
        // failure.
        EXPECT_TRUE(s.ok()) << name << " code " << code << ": " << s.error_message();
        ++calls;
      }
    }
  }
  // Codes 12 to 255 get an empty object in both directions, and the results are ignored. That adds
  // 244 × 2 = 488 calls, for 584 in total.
  for (int code = 12; code < 256; ++code) {
    (void)Read(Frame(code, "{}"));
    (void)Write(Frame(code, "{}"));
    calls += 2;
  }
  Figure(fmt::format(
      "{} command-channel calls of noise, deep nesting, invalid UTF-8 and unknown codes in {} ms",
      calls, MsSince(start)));
}

}  // namespace
}  // namespace kelp::testing
