// The amplifier link and the remote API end to end: the real kelp-amp, a real gRPC
// client, ampsim on pseudo-terminals named in KELP_AMP_SERIAL_PORTS.

#include <atomic>
#include <thread>
#include <vector>

#include "amp_fixture.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;

Bytes Hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

class LinkE2E : public AmpFixture {};

TEST_F(LinkE2E, PortListFollowsTheConfiguredPorts) {
  // With the variable unset the system's USB ports are listed: a build machine has none.
  for (const std::string& ports :
       {std::string(), std::string("/dev/fake0"), std::string("/dev/fake0,/dev/fake1")}) {
    StartServer(ports);
    grpc::ClientContext ctx;
    PortList list;
    ASSERT_TRUE(Stub().GetPortList(&ctx, {}, &list).ok());
    std::vector<std::string> got(list.ports().begin(), list.ports().end());
    std::vector<std::string> want;
    if (!ports.empty()) want.push_back("/dev/fake0");
    if (ports.find(',') != std::string::npos) want.push_back("/dev/fake1");
    EXPECT_EQ(got, want);
    if (ports.empty()) {
      EXPECT_TRUE(Server().WaitStdout("No serial ports found!"));
    }
  }
}

TEST_F(LinkE2E, SetNameIsReportedByGetName) {
  StartServer("/dev/fake0");
  grpc::ClientContext c1, c2;
  SerialName name;
  name.set_name("COM7");
  SerialStatus st;
  ASSERT_TRUE(Stub().SerialSetName(&c1, name, &st).ok());
  EXPECT_TRUE(st.status());
  EXPECT_EQ(st.error(), "Okay");
  SerialName got;
  ASSERT_TRUE(Stub().SerialGetName(&c2, {}, &got).ok());
  EXPECT_EQ(got.name(), "COM7");
}

TEST_F(LinkE2E, OpenFindsTheAmplifierOnTheSecondPortAndPrefersItLater) {
  Start({{"--silent"}, {}});
  auto st = Open();
  EXPECT_TRUE(st.status()) << st.error();
  EXPECT_EQ(st.error(), "");
  EXPECT_TRUE(
      Server().WaitStdout("the DeviceCheck " + Sim(0).PtyPath() + " error NMP Timeout\r\n"));
  EXPECT_EQ(Sim(0).Requests().size(), 1u);

  EXPECT_TRUE(Close().status());
  st = Open();
  EXPECT_TRUE(st.status()) << st.error();
  // The cached port was tried first: the silent one saw nothing new.
  EXPECT_EQ(Sim(0).Requests().size(), 1u);
  EXPECT_EQ(Sim(1).Requests().size(), 2u);
}

TEST_F(LinkE2E, WrongIdentitiesAreRefused) {
  Start({{"--identity", "D44600"}, {"--identity", "d4460"}});
  auto st = Open();
  EXPECT_FALSE(st.status());
  EXPECT_EQ(st.error(), "No find Device");
  // Two attempts over two ports.
  EXPECT_EQ(Sim(0).Requests().size(), 2u);
  EXPECT_EQ(Sim(1).Requests().size(), 2u);
}

TEST_F(LinkE2E, OpenSucceedingOnTheRetryReportsTheFirstError) {
  Start({{"--silent"}});
  std::thread opener([&] {
    auto st = Open();
    EXPECT_TRUE(st.status());
    EXPECT_EQ(st.error(), "No find Device");
  });
  // The first attempt's Version Read is swallowed; the retry gets an answer.
  ASSERT_TRUE(Sim().WaitForRequests(1));
  ASSERT_TRUE(Sim().Control("silent off"));
  opener.join();
}

// Calls that wait on the amplifier hold none of the threads that take calls in: while
// opens wait on a silent amplifier (each for its two identity checks), quick calls, and
// a port listing that needs a worker of its own, are answered.
TEST_F(LinkE2E, QuickCallsAreAnsweredWhileOpensWait) {
  Start({{"--silent"}});
  constexpr int kOpens = 3;
  std::atomic<int> opensDone{0};
  std::vector<std::thread> openers;
  for (int i = 0; i < kOpens; ++i)
    openers.emplace_back([&] {
      EXPECT_FALSE(Open().status());
      ++opensDone;
    });
  ASSERT_TRUE(Sim().WaitForRequests(1));  // the first open waits for the amplifier
  for (int i = 0; i < 10; ++i) {
    grpc::ClientContext c1, c2, c3;
    HelloRequest hello;
    hello.set_name("Bob");
    HelloReply reply;
    ASSERT_TRUE(Stub().SayHello(&c1, hello, &reply).ok());
    EXPECT_EQ(reply.message(), "Bobtest");
    Mixer(0, {1});  // "okay" or "fail", as the open's port is open or not at that moment
    SerialName name;
    ASSERT_TRUE(Stub().SerialGetName(&c2, {}, &name).ok());
    PortList ports;
    ASSERT_TRUE(Stub().GetPortList(&c3, {}, &ports).ok());
    ASSERT_EQ(ports.ports_size(), 1);
  }
  // The opens take seconds each, one after another; the quick calls did not wait for them.
  EXPECT_LT(opensDone.load(), kOpens);
  for (auto& t : openers) t.join();
}

TEST_F(LinkE2E, TuningCallsOnAClosedLinkFail) {
  Start({{}});
  grpc::ClientContext c1, c2, c3;
  AmpStatus st;
  AmpGain gain;
  ASSERT_TRUE(Stub().AmpGainSet(&c1, gain, &st).ok());
  EXPECT_EQ(st.status(), "fail");
  EXPECT_EQ(st.error(), "Serial is Close");
  AmpLimit limit;
  ASSERT_TRUE(Stub().AmpLimitSet(&c2, limit, &st).ok());
  EXPECT_EQ(st.error(), "Serial is Close");
  AmpDelay delay;
  ASSERT_TRUE(Stub().AmpDelaySet(&c3, delay, &st).ok());
  EXPECT_EQ(st.error(), "Serial is Close");
  for (const AmpStatus& s : {Mixer(0, {1}), Biquad(0, 0, 100, 0, 1, 1), Flash("x")}) {
    EXPECT_EQ(s.status(), "fail");
    EXPECT_EQ(s.error(), "Serial is Close");
  }
  EXPECT_TRUE(Server().WaitStdout("AmpGainSet open false\n"));
  EXPECT_TRUE(Server().WaitStdout("AmpMixerSet open false\n"));
  EXPECT_TRUE(Write(std::string("\x09{}", 3)).status());  // closed link: SerialWrite gives 1

  ASSERT_TRUE(Open().status());
  ASSERT_TRUE(Close().status());
  EXPECT_EQ(Mixer(0, {1}).error(), "Serial is Close");
  EXPECT_TRUE(LogShows().empty());
}

// Every tuning call becomes the parameter write of its kind.
TEST_F(LinkE2E, TuningCallsProduceTheirParameterWrites) {
  Start({{}});
  ASSERT_TRUE(Open().status());
  grpc::ClientContext c1, c2, c3, c4;
  AmpStatus st;
  EXPECT_EQ(Mixer(3, {1.9f, -0.5f, 100}).status(), "okay");
  ASSERT_EQ(WaitLogShows(1).size(), 1u);
  AmpLimit limit;
  limit.set_channel(2);
  limit.set_gain(-6);
  limit.set_threshold(1.25f);
  limit.set_attack(10);
  limit.set_release(100.4f);
  ASSERT_TRUE(Stub().AmpLimitSet(&c1, limit, &st).ok());
  ASSERT_EQ(WaitLogShows(2).size(), 2u);
  AmpDelay delay;
  delay.set_channel(1);
  delay.set_bypass(true);
  delay.set_sample(480);
  ASSERT_TRUE(Stub().AmpDelaySet(&c2, delay, &st).ok());
  ASSERT_EQ(WaitLogShows(3).size(), 3u);
  AmpGain gain;
  gain.set_channel(4);
  gain.set_gain(-2.7f);
  gain.set_mute(true);
  ASSERT_TRUE(Stub().AmpGainSet(&c3, gain, &st).ok());
  EXPECT_EQ(st.status(), "okay");
  ASSERT_EQ(WaitLogShows(4).size(), 4u);
  EXPECT_EQ(Biquad(3, 5, 1000, -3.5f, 0.7f, 11).status(), "okay");
  ASSERT_EQ(WaitLogShows(5).size(), 5u);
  // Console lines reach standard output a moment after the call that printed them.
  EXPECT_TRUE(Server().WaitStdout("AmpTuningBiquadSend {0 1000 -3.5 0.7 11}")) << Server().Stdout();

  AmpBiquads block;
  block.set_channel(6);
  block.set_len(1);
  auto* b = block.add_biquads();
  b->set_frequency(1000);
  b->set_quality(0.5f);
  b->set_type(AmpBiquad::EQUALIZER);
  b->set_gain(-3);
  ASSERT_TRUE(Stub().AmpBiquadsSet(&c4, block, &st).ok());
  EXPECT_EQ(st.status(), "okay");

  auto writes = WaitLogShows(6);
  ASSERT_EQ(writes.size(), 6u);
  struct Want {
    int md, ch;
    Bytes data;
  } want[] = {
      {1, 3, Hex({1, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0})},
      {8, 2, Hex({0xF4, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 20, 0, 0, 0, 200, 0, 0, 0})},
      {4, 1, Hex({0xE0, 1, 0, 0, 0, 0, 0, 0})},
      {6, 4, Hex({0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0})},
      {2, 3, Hex({5,    0,    0,    0,    0xE8, 3, 0, 0, 0, 0, 0, 0,
                  0xF9, 0xFF, 0xFF, 0xFF, 11,   0, 0, 0, 0, 0, 0, 0})},
      {12, 6, Hex({0x01, 0x03, 0xE8, 0x0C, 0x8B, 0x12})},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(writes[i].Int("md"), want[i].md) << i;
    EXPECT_EQ(writes[i].Int("ch"), want[i].ch) << i;
    EXPECT_EQ(writes[i].ByteString("data"), want[i].data) << i;
  }
}

// Writes made while a send is in flight are collapsed into one send of the latest values,
// and the biquads of one channel go out in slot order.
TEST_F(LinkE2E, RepeatedWritesCollapseAndSlotsGoInOrder) {
  Start({{}});
  ASSERT_TRUE(Open().status());
  ASSERT_TRUE(Sim().Control("slow 400"));
  EXPECT_EQ(Mixer(0, {1}).status(), "okay");
  ASSERT_EQ(WaitLogShows(1).size(), 1u);  // in flight now, answered in 400 ms
  EXPECT_EQ(Mixer(1, {5}).status(), "okay");
  EXPECT_EQ(Mixer(1, {6}).status(), "okay");
  EXPECT_EQ(Biquad(3, 5, 500, 0, 1, 1).status(), "okay");
  EXPECT_EQ(Biquad(3, 2, 200, 0, 1, 1).status(), "okay");
  ASSERT_EQ(WaitLogShows(4).size(), 4u);
  // Nothing more may follow: a delay write, the last kind of a flush pass, is the next and
  // last parameter write.
  grpc::ClientContext ctx;
  AmpStatus st;
  AmpDelay marker;
  marker.set_channel(2);
  marker.set_sample(48);
  ASSERT_TRUE(Stub().AmpDelaySet(&ctx, marker, &st).ok());
  EXPECT_EQ(st.status(), "okay");
  auto writes = WaitLogShows(5);
  ASSERT_GE(writes.size(), 5u);
  EXPECT_EQ(writes[4].Int("md"), 4);
  EXPECT_EQ(writes[4].Int("ch"), 2);
  ASSERT_EQ(writes.size(), 5u);
  // The next pass: biquads first (slot 2 before 5), then the mixer row with its last value.
  EXPECT_EQ(writes[1].Int("md"), 2);
  EXPECT_EQ(writes[1].ByteString("data")->at(0), 2);
  EXPECT_EQ(writes[2].ByteString("data")->at(0), 5);
  EXPECT_EQ(writes[3].Int("md"), 1);
  EXPECT_EQ(writes[3].Int("ch"), 1);
  EXPECT_EQ(writes[3].ByteString("data"), Hex({6, 0, 0, 0}));
}

TEST_F(LinkE2E, SilentAmplifierIsClosedByTheWatchdog) {
  Start({{}});
  ASSERT_TRUE(Open().status());
  ASSERT_TRUE(Sim().Control("silent on"));
  for (int n = 0; n < 3; ++n)
    ASSERT_TRUE(Server().WaitStdout("Device check error times: " + std::to_string(n) + "\n", 20s))
        << n;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string err;
  while (std::chrono::steady_clock::now() < deadline) {
    err = Mixer(0, {1}).error();
    if (err == "Serial is Close") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(err, "Serial is Close");
}

TEST_F(LinkE2E, FlashCommandReachesTheConsole) {
  Start({{}});
  ASSERT_TRUE(Open().status());
  auto st = Flash("reboot");
  EXPECT_EQ(st.status(), "okay") << st.error();
  auto lines = Sim().ConsoleLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "reboot");

  ASSERT_TRUE(Sim().Control("silent on"));
  st = Flash("status");
  EXPECT_EQ(st.status(), "fail");
  EXPECT_EQ(st.error(), "Send Fail");
}

}  // namespace
}  // namespace kelp::testing
