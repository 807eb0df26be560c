// The live state end to end: kelp.Monitor of the real kelp-amp over loopback, with ampsim
// as the amplifier and other gRPC clients making the changes.

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "amp_fixture.h"
#include "grpc_probe.h"
#include "support/hex_file.h"
#include "support/mosquitto_process.h"
#include "support/paho_test_client.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;

// One Watch call whose events a thread of its own collects until the stream ends.
class EventStream {
 public:
  // The reader thread starts only once the call is up. It appends each event under mu_ and wakes
  // every waiter, until Read fails because the stream ended or was cancelled.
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
  // Cancelling first makes the blocked Read return false so the thread can be joined. Finish then
  // collects a status that is ignored.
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
    // Each wake-up rescans the whole list, so an event that arrived before WaitFor was called is
    // still found. The comma expression stores the first match and stops the wait.
    cv_.wait_for(lk, timeout, [&] {
      for (const Event& ev : events_)
        if (match(ev)) return found = ev, true;
      return false;
    });
    return found;
  }

  // Returns a copy so the caller can walk it while the reader thread keeps appending.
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

// Resumes after a revision of one server instance. The tests expect the missed events replayed
// when the instance matches, and a RESYNC first when it does not.
WatchRequest ResumeAfter(const std::string& instance, std::uint64_t revision) {
  WatchRequest req;
  req.set_instance(instance);
  req.set_after_revision(revision);
  return req;
}

// has_channel matters: without it, an event with no channel would read as channel 0 and could
// match a query for channel 0.
bool IsChannelField(const Event& ev, Event::Kind kind, int channel, const std::string& field) {
  return ev.kind() == kind && ev.has_channel() && ev.channel().channel() == channel &&
         ev.field() == field;
}

// Adds a Monitor stub on the same server, plus helpers that read the state and make tuning calls,
// each call's gRPC status checked with EXPECT.
class MonitorE2E : public AmpFixture {
 protected:
  void StartOpen() {
    Start({{}});
    ASSERT_TRUE(Open().status());
    // The Monitor stub is made only after Open succeeds, so every test begins with the link open.
    monitor_ = Monitor::NewStub(Connect(GrpcPort()));
  }

  Monitor::Stub& Mon() { return *monitor_; }

  // A failed GetState is recorded as a test failure and returns an empty AmpState.
  AmpState State() {
    grpc::ClientContext ctx;
    AmpState s;
    EXPECT_TRUE(monitor_->GetState(&ctx, {}, &s).ok());
    return s;
  }

  // Takes the stub as an argument so the call can come from a second client.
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
    // Polls every 25 ms for at most 200 tries, about 5 s, and then returns the latest state even
    // if rev was not reached, leaving the check to the caller.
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
  // The sent event must carry a later revision than the accepted one for the same write.
  EXPECT_GT(sent->revision(), accepted->revision());
  EXPECT_EQ(sent->channel().gain().state(), VALUE_SENT);
  EXPECT_FLOAT_EQ(sent->channel().gain().gain(), -3.5f);
  EXPECT_TRUE(sent->channel().gain().mute());

  const AmpState s = State();
  EXPECT_EQ(s.channels(2).gain().state(), VALUE_SENT);
  // Channel 3 was never set, so its gain stays unknown while channel 2's is sent.
  EXPECT_EQ(s.channels(3).gain().state(), VALUE_UNKNOWN);
  EXPECT_TRUE(s.link().open());
  EXPECT_EQ(s.link().port(), Sim().PtyPath());
}

TEST_F(MonitorE2E, WatchdogClosingASilentAmplifierArrivesWithItsReason) {
  StartOpen();
  EventStream watch(Mon(), Kinds({Event::LINK_CLOSED, Event::WATCHDOG}));
  ASSERT_TRUE(Sim().Control("silent on"));
  // 40 s leaves room for the watchdog's misses to add up before the close.
  auto closed = watch.WaitFor([](const Event& ev) { return ev.kind() == Event::LINK_CLOSED; }, 40s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->cause(), "watchdog");
  EXPECT_EQ(closed->link().close_reason(), "watchdog");
  EXPECT_FALSE(closed->link().open());
  // The misses were counted up before.
  auto misses = watch.WaitFor([](const Event& ev) { return ev.kind() == Event::WATCHDOG; });
  ASSERT_TRUE(misses);
  // WaitFor scans everything collected so far, so the earlier WATCHDOG event is found after the
  // close.
  EXPECT_LT(misses->revision(), closed->revision());
}

TEST_F(MonitorE2E, ResumeDeliversExactlyTheMissedEventsAndAnotherInstanceResyncs) {
  StartOpen();
  const AmpState before = State();
  // Three delay writes, each accepted and then sent, must move the revision by exactly 6.
  // ASSERT_EQ also rules out any other change in between.
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Delay(ch, 100 + ch).status(), "okay");
  const AmpState after = StateAtLeast(before.revision() + 6);  // accepted and sent, each
  ASSERT_EQ(after.revision(), before.revision() + 6);

  {
    // Resuming on the same instance after `before` must replay before+1 through after, each once
    // and in order. For example, if before is 10, the replay is 11 through 16.
    EventStream resumed(Mon(), ResumeAfter(before.instance(), before.revision()));
    ASSERT_TRUE(
        resumed.WaitFor([&](const Event& ev) { return ev.revision() == after.revision(); }));
    std::vector<std::uint64_t> revisions;
    for (const Event& ev : resumed.Events()) revisions.push_back(ev.revision());
    std::vector<std::uint64_t> want;
    for (auto r = before.revision() + 1; r <= after.revision(); ++r) want.push_back(r);
    EXPECT_EQ(revisions, want);
  }
  {
    // An instance other than before.instance() makes the very first event a RESYNC.
    EventStream other(Mon(), ResumeAfter("0123456789abcdef", before.revision()));
    auto first = other.WaitFor([](const Event&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), Event::RESYNC);
  }
  // A request that does not parse is refused, and the server goes on.
  const auto bad = RawBidiFirst(*Connect(GrpcPort()), "/kelp.Monitor/Watch", "\xff\xff\xff");
  // Bytes that do not parse as a WatchRequest must give INVALID_ARGUMENT. The unchanged instance
  // read next shows the same server process is still serving.
  EXPECT_EQ(bad.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT)
      << bad.status.error_message();
  EXPECT_EQ(State().instance(), before.instance());
}

TEST_F(MonitorE2E, AWatcherThatNeverReadsGetsOneResyncAndSlowsNoCall) {
  StartOpen();
  // A client that does not read: its stream's window fills, then the server's queue.
  grpc::ChannelArguments args;
  // Turning off the BDP probe keeps the client's flow-control window from growing, so the unread
  // stream fills sooner.
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  auto quiet = Monitor::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(GrpcPort()), grpc::InsecureChannelCredentials(), args));
  grpc::ClientContext ctx;
  auto reader = quiet->Watch(&ctx, WatchRequest());
  reader->WaitForInitialMetadata();

  constexpr int kCalls = 4000;
  int okay = 0;
  // 4000 gain calls cycle over 12 channels and 40 gains. Each must come back okay while the
  // watcher is stuck, so a full watcher queue never blocks a call.
  for (int i = 0; i < kCalls; ++i)
    okay += Gain(Stub(), i % 12, static_cast<float>(i % 40), false).status() == "okay";
  EXPECT_EQ(okay, kCalls);
  EXPECT_EQ(Delay(11, 4242).status(), "okay");  // the last change

  // Reading again: what fitted in the stream's window, then one resync.
  int resyncs = 0;
  Event ev;
  while (resyncs == 0 && reader->Read(&ev)) resyncs += ev.kind() == Event::RESYNC;
  ASSERT_EQ(resyncs, 1);
  // The state read after the resync holds the last change, and new changes follow.
  EXPECT_EQ(State().channels(11).delay().sample(), 4242);
  EXPECT_EQ(Delay(11, 4343).status(), "okay");
  // After the resync new events still flow. Reading stops at the accepted 4343 delay, and no
  // second RESYNC may come before it.
  while (reader->Read(&ev)) {
    resyncs += ev.kind() == Event::RESYNC;
    if (IsChannelField(ev, Event::TUNING_ACCEPTED, 11, "delay") &&
        ev.channel().delay().sample() == 4343)
      break;
  }
  EXPECT_EQ(resyncs, 1);
  // Without the cancel the stream would stay open and Finish would wait on it.
  ctx.TryCancel();
  (void)reader->Finish();
}

TEST_F(MonitorE2E, AnEqWriteMakesItsFiltersKnown) {
  StartOpen();
  // An EQ document with one biquad in slot 5 of channel 1 and a gain on channel 4, the gain
  // written as a string. It is sent in a frame with code 1.
  const std::string doc =
      R"({"Biquad":[{"type":"Biquad","channel":1,"param":{"biquad":[)"
      R"({"iBiquad":5,"type":11,"bBypass":0,"frequency":1000,"quality":1.41,"gain":-3,"order":2,"filterType":0}]}}],)"
      R"("Gain":[{"type":"Gain","channel":4,"param":{"invert":0,"mute":1,"gain":"-6.5"}}]})";
  EventStream watch(Mon(), Kinds({Event::EQ_WRITTEN}));
  // The write's status is not checked; the EQ_WRITTEN event marked complete is what the test waits
  // on.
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
  // Slot 4 was not in the document, so only slot 5 became known.
  EXPECT_EQ(s.channels(1).biquads(4).state(), VALUE_UNKNOWN);
  EXPECT_EQ(s.channels(4).gain().state(), VALUE_SENT);
  // The string "-6.5" in the document is stored as the number -6.5.
  EXPECT_FLOAT_EQ(s.channels(4).gain().gain(), -6.5f);
  EXPECT_TRUE(s.channels(4).gain().mute());
}

TEST_F(MonitorE2E, AnUpdatesStepsAndProgressArriveInOrder) {
  StartOpen();
  // The file name carries the process id so runs side by side do not share it.
  const std::string file =
      kelp::test::HexFile(std::filesystem::temp_directory_path() /
                              ("kelp-mon-fw-" + std::to_string(::getpid()) + ".hex"),
                          4 * 256);
  EventStream watch(Mon(), Kinds({Event::UPDATE_STATE, Event::UPDATE_PROGRESS}));
  // A code 7 frame starts the update job on the file. The reply comes back at once, while the job
  // reports its steps and progress as events.
  EXPECT_EQ(Read(std::string(1, '\x07') +
                 R"({"method":"updateStart","type":"write","body":{"file":")" + file + R"("}})"),
            R"({"method":"updateStart","type":"writeRsp","rc":0})");
  // Waits up to 60 s for state 7, the last of the expected states, before the file is removed.
  ASSERT_TRUE(watch.WaitFor(
      [](const Event& ev) { return ev.kind() == Event::UPDATE_STATE && ev.update().state() == 7; },
      60s));
  std::filesystem::remove(file);

  std::vector<int> states, progress;
  std::uint64_t last = 0;
  // Revisions must rise strictly across both kinds, and every event's cause is "update job".
  for (const Event& ev : watch.Events()) {
    EXPECT_GT(ev.revision(), last);
    last = ev.revision();
    EXPECT_EQ(ev.cause(), "update job");
    if (ev.kind() == Event::UPDATE_STATE) states.push_back(ev.update().state());
    if (ev.kind() == Event::UPDATE_PROGRESS) progress.push_back(ev.update().progress());
  }
  // Both lists are compared whole, so a missing, repeated or reordered step fails.
  EXPECT_EQ(states, (std::vector<int>{1, 2, 3, 4, 6, 7}));
  EXPECT_EQ(progress, (std::vector<int>{50, 100, 150, 350, 550, 750, 950, 1000}));
}

TEST_F(MonitorE2E, ClosingTheLinkForgetsTheValues) {
  StartOpen();
  EXPECT_EQ(Delay(0, 480).status(), "okay");
  // The delay must be in the state before the close, so its later loss comes from closing the
  // link.
  EXPECT_EQ(StateAtLeast(State().revision() + 1).channels(0).delay().sample(), 480);
  ASSERT_TRUE(Close().status());
  const AmpState s = State();
  EXPECT_FALSE(s.link().open());
  EXPECT_EQ(s.link().close_reason(), "SerialClose");
  EXPECT_EQ(s.channels(0).delay().state(), VALUE_UNKNOWN);
}

// The server with KELP_AMP_KEEP_LINK=1 on a port path that the test points at one
// simulator after another (a symbolic link), as an adapter that is unplugged and comes back.
class KeepLinkE2E : public MonitorE2E {
 protected:
  // A temporary directory per process holds the symbolic link the server is given as its port.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kelp-keep-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "amp").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The base options plus KELP_AMP_KEEP_LINK. StartServer takes the options through this virtual.
  ServerProcess::Options ServerOptions() override {
    auto o = MonitorE2E::ServerOptions();
    o.env["KELP_AMP_KEEP_LINK"] = "1";
    return o;
  }

  // A fresh simulator behind the path.
  void Plug() {
    // Assigning sim_ ends any earlier simulator. filesystem::remove returns false without throwing
    // when no link exists yet, then the new link points at the new pseudo-terminal.
    auto sim = kelp::test::AmpsimProcess::Launch({});
    ASSERT_TRUE(sim) << sim.error().Message();
    sim_ = std::move(*sim);
    std::filesystem::remove(path_);
    std::filesystem::create_symlink(sim_->PtyPath(), path_);
  }
  void Unplug() {
    // With both the simulator and the link gone, nothing is left at path_.
    sim_.reset();
    std::filesystem::remove(path_);
  }

  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<kelp::test::AmpsimProcess> sim_;
};

TEST_F(KeepLinkE2E, ReopensAfterTheAmplifierVanishesAndSerialCloseDisarmsIt) {
  Plug();
  StartServer(path_);
  auto monitor = Monitor::NewStub(Connect(GrpcPort()));
  EventStream watch(*monitor, Kinds({Event::LINK_OPENED, Event::LINK_CLOSED, Event::LINK_SEARCH}));
  // Opened in the background, without a client asking (maybe before the watch began).
  ASSERT_TRUE(Server().WaitStdout("keep-link: the amplifier answered on " + path_))
      << Server().Stdout();

  Unplug();
  // Losing the amplifier closes the link through the watchdog, and the close event's field says
  // so.
  auto closed = watch.WaitFor([](const Event& ev) { return ev.kind() == Event::LINK_CLOSED; }, 40s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field(), "watchdog");
  // It searches, finds nothing, and waits with back-off.
  ASSERT_TRUE(watch.WaitFor([](const Event& ev) {
    return ev.kind() == Event::LINK_SEARCH && ev.link().keep_link_state() == "waiting";
  }));
  Plug();
  auto reopened = watch.WaitFor(
      [&](const Event& ev) {
        // Requiring a revision after the close keeps the first background open from satisfying
        // this wait.
        return ev.kind() == Event::LINK_OPENED && ev.revision() > closed->revision();
      },
      20s);
  ASSERT_TRUE(reopened) << Server().Stdout();
  EXPECT_EQ(reopened->cause(), "keep-link");
  EXPECT_EQ(reopened->link().port(), path_);

  // A client's SerialClose disarms it: the link stays closed.
  ASSERT_TRUE(Close().status());
  // SerialClose switches keep-link to disarmed. The 3 s pause then gives a reopen time to show up
  // if one were to happen.
  ASSERT_TRUE(watch.WaitFor([](const Event& ev) {
    return ev.kind() == Event::LINK_SEARCH && ev.link().keep_link_state() == "disarmed";
  }));
  std::this_thread::sleep_for(3s);
  grpc::ClientContext ctx;
  AmpState s;
  ASSERT_TRUE(monitor->GetState(&ctx, {}, &s).ok());
  EXPECT_FALSE(s.link().open());
  EXPECT_EQ(s.link().close_reason(), "SerialClose");
}

// With mosquitto holding port 1883, the server's state goes to it, and the broker
// outlives the server.
class MqttStateE2E : public MonitorE2E {
 protected:
  ServerProcess::Options ServerOptions() override {
    auto o = MonitorE2E::ServerOptions();
    o.env["KELP_AMP_MQTT_STATE"] = "1";
    o.env["KELP_AMP_HA_DISCOVERY"] = "1";
    o.env["KELP_AMP_NAME"] = "stage-left";
    return o;
  }
};

TEST_F(MqttStateE2E, ASubscriberSeesRetainedStateAndOfflineAfterTheServerIsKilled) {
  // The broker is launched first and held by the test, so it keeps running after the server is
  // killed.
  auto broker = kelp::test::MosquittoProcess::Launch(1883);
  ASSERT_TRUE(broker) << broker.error().Message();
  StartOpen();
  EXPECT_EQ(Delay(5, 960).status(), "okay");
  ASSERT_EQ(StateAtLeast(State().revision() + 1).channels(5).delay().state(), VALUE_SENT);
  std::this_thread::sleep_for(500ms);  // the publisher's last messages reach the broker
  // SIGKILL ends the server without running any of its shutdown code, and Wait reaps it.
  Server().Signal(SIGKILL);
  (void)Server().Wait();

  // A new subscriber receives retained messages on subscribing. Collection stops once 2 s pass
  // with no message, and the map keeps one payload per topic.
  mqtt::testing::PahoTestClient sub(mqtt::testing::LoopbackUri(1883), "monitor-e2e-sub");
  sub.Connect();
  sub.Subscribe("kelp-amp/#", 0);
  sub.Subscribe("homeassistant/#", 0);
  std::map<std::string, std::string> retained;
  while (auto msg = sub.Next(2s)) retained[msg->get_topic()] = msg->to_string();

  // The server was killed before the subscriber connected, yet the retained availability reads
  // offline.
  EXPECT_EQ(retained["kelp-amp/stage-left/availability"], "offline");
  const auto link = nlohmann::json::parse(retained["kelp-amp/stage-left/link"]);
  EXPECT_TRUE(link["open"].get<bool>());
  const auto ch5 = nlohmann::json::parse(retained["kelp-amp/stage-left/channel/5"]);
  EXPECT_EQ(ch5["delay"]["sample"], 960);
  EXPECT_EQ(ch5["delay"]["state"], "sent");
  EXPECT_TRUE(retained.count("kelp-amp/stage-left/update"));
  EXPECT_FALSE(retained.count("kelp-amp/stage-left/event"));  // events are not retained
  const auto conn = nlohmann::json::parse(
      retained["homeassistant/binary_sensor/kelp_amp_stage-left/link/config"]);
  EXPECT_EQ(conn["device_class"], "connectivity");
  EXPECT_EQ(conn["state_topic"], "kelp-amp/stage-left/link");
  EXPECT_TRUE(retained.count("homeassistant/sensor/kelp_amp_stage-left/gain_11/config"));
}

}  // namespace
}  // namespace kelp::testing
