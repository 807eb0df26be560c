// What watchers of the live state cost the server, and how soon they hear of a change.
//
// Starts ampsim (pacing its line at 115200 baud) and kelp-amp with the link open, then:
//   1. AmpMixerSet throughput with 16 calls in flight, with 100 watchers that never read
//      against none, in alternating pairs (the order flips from pair to pair), once their
//      stream windows are full; the median ratio must stay at or above 0.95.
//   2. The same with 10 watchers that read every event; the ratio is reported, with the
//      events per watcher per second.
//   3. From a blocking AmpGainSet's reply to a reading watcher's receipt of its
//      "tuning_accepted" event: the median must stay below 1 ms (an event that arrives
//      before the reply counts as 0).
//   4. The server's resident memory with the 100 non-reading watchers, against none.
//
//   monitor_bench [pairs=9] [seconds per measurement=1.0]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "kelp.grpc.pb.h"
#include "linked_server.h"
#include "mixer_flood.h"
#include "support/resident_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kelp::bench::Flood;
using kelp::bench::Median;

// Watch streams over their own channel. Non-reading ones never call Read, so their
// stream window fills and the server's queue behind it; reading ones count events.
class Watchers {
 public:
  Watchers(int port, int n, bool read) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);  // a stream that is not read stays full
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    channel_ = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                         grpc::InsecureChannelCredentials(), args);
    stub_ = kelp::Monitor::NewStub(channel_);
    for (int i = 0; i < n; ++i) {
      auto w = std::make_unique<Watch>();
      w->reader = stub_->Watch(&w->ctx, kelp::WatchRequest());
      w->reader->WaitForInitialMetadata();
      if (read)
        w->thread = std::jthread([this, raw = w.get()] {
          kelp::Event ev;
          while (raw->reader->Read(&ev)) events_.fetch_add(1, std::memory_order_relaxed);
        });
      watches_.push_back(std::move(w));
    }
  }
  ~Watchers() {
    for (auto& w : watches_) w->ctx.TryCancel();
    for (auto& w : watches_) {
      if (w->thread.joinable()) w->thread.join();
      (void)w->reader->Finish();
    }
  }
  long Events() const { return events_.load(); }

 private:
  struct Watch {
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::ClientReader<kelp::Event>> reader;
    std::jthread thread;
  };
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<kelp::Monitor::Stub> stub_;
  std::vector<std::unique_ptr<Watch>> watches_;
  std::atomic<long> events_{0};
};

// Throughput and the server's CPU time per call with `n` watchers against none, in
// `pairs` alternating pairs: the median ratios, and the events each reading watcher
// received per second.
struct WatcherCost {
  double throughput;  // with / none
  double cpuPerCall;  // with / none
  double eventRate;   // per reading watcher
};

WatcherCost WatcherRatio(kelp::Greeter::Stub& stub, int port, pid_t server, int n, bool read,
                         int pairs, Clock::duration span) {
  std::vector<double> ratios, cpuRatios, rates;
  for (int p = 0; p < pairs; ++p) {
    std::pair<double, double> with, without;  // calls per second, CPU us per call
    auto measureWith = [&] {
      Watchers w(port, n, read);
      // A watcher that does not read costs the server its stream's window once (about
      // 64 KiB of events written), then nothing: fill the windows before measuring.
      (void)Flood(stub, 16).Run(span / 4, server);
      const long e0 = w.Events();
      const auto t0 = Clock::now();
      with = Flood(stub, 16).Run(span, server);
      const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      rates.push_back(n ? (w.Events() - e0) / secs / n : 0);
    };
    auto measureWithout = [&] { without = Flood(stub, 16).Run(span, server); };
    if (p % 2 == 0) {
      measureWith();
      measureWithout();
    } else {
      measureWithout();
      measureWith();
    }
    std::printf(
        "  pair %2d  with %3d %s watchers %9.0f/s %6.1f us CPU/call  none %9.0f/s %6.1f us  "
        "ratio %.3f\n",
        p, n, read ? "reading" : "idle", with.first, with.second, without.first, without.second,
        with.first / without.first);
    ratios.push_back(with.first / without.first);
    cpuRatios.push_back(without.second > 0 ? with.second / without.second : 0);
  }
  return {Median(ratios), Median(cpuRatios), Median(rates)};
}

// Reply-to-event delay in microseconds, for `calls` blocking AmpGainSet calls.
double EventDelay(kelp::Greeter::Stub& stub, int port, int calls) {
  auto monitor = kelp::Monitor::NewStub(kelp::testing::Connect(port));
  grpc::ClientContext ctx;
  kelp::WatchRequest req;
  req.add_kinds(kelp::Event::TUNING_ACCEPTED);
  auto reader = monitor->Watch(&ctx, req);
  reader->WaitForInitialMetadata();
  // Receipt time of each call's event, by the gain it carries (the call's number).
  std::vector<std::atomic<long long>> received(static_cast<std::size_t>(calls));
  std::jthread listener([&] {
    kelp::Event ev;
    while (reader->Read(&ev)) {
      const auto i = static_cast<long>(ev.channel().gain().gain());
      if (ev.field() == "gain" && i >= 0 && i < calls)
        received[static_cast<std::size_t>(i)] = Clock::now().time_since_epoch().count();
    }
  });
  std::vector<long long> replied(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    grpc::ClientContext c;
    kelp::AmpGain g;
    g.set_channel(i % 12);
    g.set_gain(static_cast<float>(i));
    kelp::AmpStatus st;
    (void)stub.AmpGainSet(&c, g, &st);
    replied[static_cast<std::size_t>(i)] = Clock::now().time_since_epoch().count();
    std::this_thread::sleep_for(2ms);  // one change at a time
  }
  std::this_thread::sleep_for(200ms);
  ctx.TryCancel();
  listener.join();
  (void)reader->Finish();
  std::vector<double> delays;
  for (int i = 0; i < calls; ++i) {
    const long long got = received[static_cast<std::size_t>(i)];
    if (got == 0) continue;  // never arrived: left out, and counted below
    const auto d = std::chrono::duration<double, std::micro>(
        Clock::duration(got - replied[static_cast<std::size_t>(i)]));
    delays.push_back(std::max(0.0, d.count()));
  }
  std::printf("  %zu of %d events received\n", delays.size(), calls);
  return Median(delays);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelp;
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 9;
  const auto span = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(argc > 2 ? std::atof(argv[2]) : 1.0));

  const auto linked = bench::StartLinkedServer();
  if (!linked) return 1;
  testing::ServerProcess& server = *linked->server;
  Greeter::Stub* stub = linked->stub.get();
  const int port = linked->port;
  (void)Flood(*stub, 16).Run(span / 2, server.Pid());  // warm-up

  std::printf("AmpMixerSet, 16 in flight, 100 watchers that never read vs none:\n");
  const WatcherCost idle = WatcherRatio(*stub, port, server.Pid(), 100, false, pairs, span);
  std::printf("AmpMixerSet, 16 in flight, 10 watchers reading every event vs none:\n");
  const WatcherCost reading = WatcherRatio(*stub, port, server.Pid(), 10, true, pairs, span);
  std::printf("Reply to event, one reading watcher:\n");
  const double delay = EventDelay(*stub, port, 2000);

  const long rss0 = test::ResidentKiB(server.Pid());
  long rss100 = 0;
  {
    Watchers idle(port, 100, false);
    (void)Flood(*stub, 16).Run(span, server.Pid());  // fills every watcher's queue
    rss100 = test::ResidentKiB(server.Pid());
  }

  std::printf("\nmedians:\n");
  std::printf("  throughput, 100 idle watchers / none   %.3f  (target >= 0.95)\n", idle.throughput);
  std::printf("  server CPU per call, 100 idle / none   %.3f\n", idle.cpuPerCall);
  std::printf("  throughput, 10 reading watchers / none %.3f  (%.0f events/s per watcher)\n",
              reading.throughput, reading.eventRate);
  std::printf("  server CPU per call, 10 reading / none %.3f\n", reading.cpuPerCall);
  std::printf("  reply to event                         %.0f us  (target < 1000)\n", delay);
  std::printf("  resident memory, 100 full idle watchers %+ld KiB (%.1f KiB each)\n", rss100 - rss0,
              (rss100 - rss0) / 100.0);
  return idle.throughput >= 0.95 && delay < 1000 ? 0 : 1;
}
