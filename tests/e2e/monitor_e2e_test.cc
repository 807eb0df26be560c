// The live state end to end: kelp.Monitor of the real kelp-amp over loopback, with ampsim
// as the amplifier and other gRPC clients making the changes.

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "amp_fixture.h"
#include "grpc_probe.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;

// One Watch call whose events a thread of its own collects until the stream ends.
class EventStream {
 public:
  EventStream(Monitor::Stub& stub, const WatchRequest& req) {
    reader_ = stub.Watch(&ctx_, req);
    reader_->WaitForInitialMetadata();  // the watch is in place from here on
    thread_ = std::jthread([this] {
      Event ev;
      while (reader_->Read(&ev)) {
        std::lock_guard lk(mu_);
        events_.push_back(ev);
        cv_.notify_all();
      }
    });
  }
  ~EventStream() {
    ctx_.TryCancel();
    thread_.join();
    (void)reader_->Finish();
  }

  // Waits for an event that `match` accepts; nullopt on time-out.
  std::optional<Event> WaitFor(const std::function<bool(const Event&)>& match,
                               std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lk(mu_);
    std::optional<Event> found;
    cv_.wait_for(lk, timeout, [&] {
      for (const Event& ev : events_)
        if (match(ev)) return found = ev, true;
      return false;
    });
    return found;
  }

  std::vector<Event> Events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  grpc::ClientContext ctx_;
  std::unique_ptr<grpc::ClientReader<Event>> reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;  // guarded by mu_
  std::jthread thread_;
};

WatchRequest Kinds(std::initializer_list<Event::Kind> kinds) {
  WatchRequest req;
  for (auto k : kinds) req.add_kinds(k);
  return req;
}

WatchRequest ResumeAfter(const std::string& instance, std::uint64_t revision) {
  WatchRequest req;
  req.set_instance(instance);
  req.set_after_revision(revision);
  return req;
}

bool IsChannelField(const Event& ev, Event::Kind kind, int channel, const std::string& field) {
  return ev.kind() == kind && ev.has_channel() && ev.channel().channel() == channel &&
         ev.field() == field;
}

class MonitorE2E : public AmpFixture {
 protected:
  void StartOpen() {
    Start({{}});
    ASSERT_TRUE(Open().status());
    monitor_ = Monitor::NewStub(Connect(GrpcPort()));
  }

  Monitor::Stub& Mon() { return *monitor_; }

  AmpState State() {
    grpc::ClientContext ctx;
    AmpState s;
    EXPECT_TRUE(monitor_->GetState(&ctx, {}, &s).ok());
    return s;
  }

  AmpStatus Gain(Greeter::Stub& stub, int channel, float gain, bool mute) {
    grpc::ClientContext ctx;
    AmpGain req;
    req.set_channel(channel);
    req.set_gain(gain);
    req.set_mute(mute);
    AmpStatus r;
    EXPECT_TRUE(stub.AmpGainSet(&ctx, req, &r).ok());
    return r;
  }

  AmpStatus Delay(int channel, int sample) {
    grpc::ClientContext ctx;
    AmpDelay req;
    req.set_channel(channel);
    req.set_sample(sample);
    AmpStatus r;
    EXPECT_TRUE(Stub().AmpDelaySet(&ctx, req, &r).ok());
    return r;
  }

  // Waits until the state's revision reaches `rev`.
  AmpState StateAtLeast(std::uint64_t rev) {
    AmpState s = State();
    for (int i = 0; i < 200 && s.revision() < rev; ++i) {
      std::this_thread::sleep_for(25ms);
      s = State();
    }
    return s;
  }

 private:
  std::unique_ptr<Monitor::Stub> monitor_;
};

TEST_F(MonitorE2E, AnotherClientsGainIsSeenAcceptedWithItsPeerThenSent) {
  StartOpen();
  EventStream watch(Mon(), Kinds({Event::TUNING_ACCEPTED, Event::TUNING_SENT}));
  auto other = Greeter::NewStub(Connect(GrpcPort()));
  EXPECT_EQ(Gain(*other, 2, -3.5f, true).status(), "okay");

  auto accepted = watch.WaitFor(
      [](const Event& ev) { return IsChannelField(ev, Event::TUNING_ACCEPTED, 2, "gain"); });
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->cause().rfind("ipv", 0), 0u) << accepted->cause();  // the peer address
  EXPECT_FLOAT_EQ(accepted->channel().gain().gain(), -3.5f);
  EXPECT_TRUE(accepted->channel().gain().mute());

  auto sent = watch.WaitFor(
      [](const Event& ev) { return IsChannelField(ev, Event::TUNING_SENT, 2, "gain"); });
  ASSERT_TRUE(sent);
  EXPECT_GT(sent->revision(), accepted->revision());
  EXPECT_EQ(sent->channel().gain().state(), VALUE_SENT);
  EXPECT_FLOAT_EQ(sent->channel().gain().gain(), -3.5f);
  EXPECT_TRUE(sent->channel().gain().mute());

  const AmpState s = State();
  EXPECT_EQ(s.channels(2).gain().state(), VALUE_SENT);
  EXPECT_EQ(s.channels(3).gain().state(), VALUE_UNKNOWN);
  EXPECT_TRUE(s.link().open());
  EXPECT_EQ(s.link().port(), Sim().PtyPath());
}

TEST_F(MonitorE2E, WatchdogClosingASilentAmplifierArrivesWithItsReason) {
  StartOpen();
  EventStream watch(Mon(), Kinds({Event::LINK_CLOSED, Event::WATCHDOG}));
  ASSERT_TRUE(Sim().Control("silent on"));
  auto closed = watch.WaitFor([](const Event& ev) { return ev.kind() == Event::LINK_CLOSED; }, 40s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->cause(), "watchdog");
  EXPECT_EQ(closed->link().close_reason(), "watchdog");
  EXPECT_FALSE(closed->link().open());
  // The misses were counted up before.
  auto misses = watch.WaitFor([](const Event& ev) { return ev.kind() == Event::WATCHDOG; });
  ASSERT_TRUE(misses);
  EXPECT_LT(misses->revision(), closed->revision());
}

TEST_F(MonitorE2E, ResumeDeliversExactlyTheMissedEventsAndAnotherInstanceResyncs) {
  StartOpen();
  const AmpState before = State();
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Delay(ch, 100 + ch).status(), "okay");
  const AmpState after = StateAtLeast(before.revision() + 6);  // accepted and sent, each
  ASSERT_EQ(after.revision(), before.revision() + 6);

  {
    EventStream resumed(Mon(), ResumeAfter(before.instance(), before.revision()));
    ASSERT_TRUE(resumed.WaitFor([&](const Event& ev) { return ev.revision() == after.revision(); }));
    std::vector<std::uint64_t> revisions;
    for (const Event& ev : resumed.Events()) revisions.push_back(ev.revision());
    std::vector<std::uint64_t> want;
    for (auto r = before.revision() + 1; r <= after.revision(); ++r) want.push_back(r);
    EXPECT_EQ(revisions, want);
  }
  {
    EventStream other(Mon(), ResumeAfter("0123456789abcdef", before.revision()));
    auto first = other.WaitFor([](const Event&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), Event::RESYNC);
  }
}

TEST_F(MonitorE2E, AWatcherThatNeverReadsGetsOneResyncAndSlowsNoCall) {
  StartOpen();
  // A client that does not read: its stream's window fills, then the server's queue.
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  auto quiet = Monitor::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(GrpcPort()), grpc::InsecureChannelCredentials(), args));
  grpc::ClientContext ctx;
  auto reader = quiet->Watch(&ctx, WatchRequest());
  reader->WaitForInitialMetadata();

  constexpr int kCalls = 4000;
  int okay = 0;
  for (int i = 0; i < kCalls; ++i) okay += Gain(Stub(), i % 12, static_cast<float>(i % 40), false).status() == "okay";
  EXPECT_EQ(okay, kCalls);
  EXPECT_EQ(Delay(11, 4242).status(), "okay");  // the last change

  int resyncs = 0;
  Event ev;
  while (reader->Read(&ev)) {
    resyncs += ev.kind() == Event::RESYNC;
    if (IsChannelField(ev, Event::TUNING_ACCEPTED, 11, "delay") && ev.channel().delay().sample() == 4242)
      break;
  }
  EXPECT_EQ(resyncs, 1);
  ctx.TryCancel();
  (void)reader->Finish();
}

TEST_F(MonitorE2E, AnEqWriteMakesItsFiltersKnown) {
  StartOpen();
  const std::string doc =
      R"({"Biquad":[{"type":"Biquad","channel":1,"param":{"biquad":[)"
      R"({"iBiquad":5,"type":11,"bBypass":0,"frequency":1000,"quality":1.41,"gain":-3,"order":2,"filterType":0}]}}],)"
      R"("Gain":[{"type":"Gain","channel":4,"param":{"invert":0,"mute":1,"gain":"-6.5"}}]})";
  EventStream watch(Mon(), Kinds({Event::EQ_WRITTEN}));
  Write(std::string(1, '\x01') + doc);
  auto written = watch.WaitFor([](const Event&) { return true; });
  ASSERT_TRUE(written);
  EXPECT_EQ(written->field(), "complete");

  const AmpState s = State();
  const BiquadState& b = s.channels(1).biquads(5);
  EXPECT_EQ(b.state(), VALUE_SENT);
  EXPECT_EQ(b.frequency(), 1000);
  EXPECT_FLOAT_EQ(b.quality(), 1.41f);
  EXPECT_FLOAT_EQ(b.gain(), -3.0f);
  EXPECT_EQ(b.type(), 11);
  EXPECT_EQ(s.channels(1).biquads(4).state(), VALUE_UNKNOWN);
  EXPECT_EQ(s.channels(4).gain().state(), VALUE_SENT);
  EXPECT_FLOAT_EQ(s.channels(4).gain().gain(), -6.5f);
  EXPECT_TRUE(s.channels(4).gain().mute());
}

TEST_F(MonitorE2E, ClosingTheLinkForgetsTheValues) {
  StartOpen();
  EXPECT_EQ(Delay(0, 480).status(), "okay");
  EXPECT_EQ(StateAtLeast(State().revision() + 1).channels(0).delay().sample(), 480);
  ASSERT_TRUE(Close().status());
  const AmpState s = State();
  EXPECT_FALSE(s.link().open());
  EXPECT_EQ(s.link().close_reason(), "SerialClose");
  EXPECT_EQ(s.channels(0).delay().state(), VALUE_UNKNOWN);
}

}  // namespace
}  // namespace kelp::testing
