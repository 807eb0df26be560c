// Remote-call latency and throughput of the real server against a floor server of the same
// proto, and the server's idle CPU time.
//
// Starts ampsim (pacing its line at 115200 baud), kelp-amp with the link open to it, and
// greeter_floor: a bare kelp.Greeter on gRPC's callback API that answers at once. Then, in
// pairs, measures each of these on one side and right after on the other (which side goes
// first alternates from pair to pair):
//   AmpMixerSet, 1 client      median latency of blocking calls one after another
//   AmpMixerSet, 16 in flight  calls per second with 16 asynchronous calls kept outstanding,
//                              and the server's CPU time per call
//   SayHello, 1 client         median latency
// and prints every pair's ratio kelp/floor and the median of the pairs. Latency ratios
// should stay at or below 1.10, the throughput ratio at or above 0.90. Last, the CPU time
// of both servers over the same three windows of 10 idle seconds, kelp-amp's with the link
// open, and the median window.
//
//   api_bench [pairs=15] [seconds per measurement=1.0]

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "grpc_probe.h"
#include "kelp.grpc.pb.h"
#include "linked_server.h"
#include "mixer_flood.h"
#include "server_process.h"
#include "support/ampsim_process.h"
#include "support/process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kelp::bench::Flood;
using kelp::bench::Median;
using kelp::bench::MixerRequest;

// One server under test: its process and a channel to it.
struct Side {
  const char* name;
  pid_t pid;
  std::unique_ptr<kelp::Greeter::Stub> stub;
};

// Median latency in microseconds of blocking calls made one after another.
template <typename Call>
double MedianLatency(Clock::duration span, Call call) {
  std::vector<double> lat;
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    call();
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return Median(std::move(lat));
}

struct Figures {
  double mixerLatency = 0, mixerRate = 0, cpuPerCall = 0, helloLatency = 0;
};

// One measurement of each kind on one side.
double MixerLatency(Side& side, Clock::duration span) {
  const kelp::AmpMixer req = MixerRequest(3);
  return MedianLatency(span, [&] {
    grpc::ClientContext ctx;
    kelp::AmpStatus reply;
    side.stub->AmpMixerSet(&ctx, req, &reply);
  });
}

std::pair<double, double> MixerFlood(Side& side, Clock::duration span) {
  Flood flood(*side.stub, 16);
  return flood.Run(span, side.pid);
}

double HelloLatency(Side& side, Clock::duration span) {
  kelp::HelloRequest hello;
  hello.set_name("bench");
  return MedianLatency(span, [&] {
    grpc::ClientContext ctx;
    kelp::HelloReply reply;
    side.stub->SayHello(&ctx, hello, &reply);
  });
}

// Every kind of measurement on both sides, the two sides of each kind right after one
// another, so that a change in the machine's load hits both halves of a ratio alike.
std::pair<Figures, Figures> MeasurePair(Side& kelpSide, Side& floorSide, Clock::duration span,
                                        bool kelpFirst) {
  Figures k, f;
  auto both = [&](auto measure) {
    if (kelpFirst) {
      measure(kelpSide, k);
      measure(floorSide, f);
    } else {
      measure(floorSide, f);
      measure(kelpSide, k);
    }
  };
  both([&](Side& side, Figures& x) { x.mixerLatency = MixerLatency(side, span); });
  both([&](Side& side, Figures& x) {
    std::tie(x.mixerRate, x.cpuPerCall) = MixerFlood(side, span);
  });
  both([&](Side& side, Figures& x) { x.helloLatency = HelloLatency(side, span); });
  return {k, f};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelp;
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
  const auto span = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(argc > 2 ? std::atof(argv[2]) : 1.0));

  const auto linked = bench::StartLinkedServer();
  if (!linked) return 1;
  testing::ServerProcess& server = *linked->server;

  const int floorPort = testing::FreePort();
  testing::ServerProcess::Options floorOpts;
  floorOpts.binary = KELP_GREETER_FLOOR;
  floorOpts.args = {std::to_string(floorPort)};
  testing::ServerProcess floor(floorOpts);
  if (!floor.WaitStdout("floor serving")) {
    std::fprintf(stderr, "greeter_floor did not start: %s\n", floor.Stderr().c_str());
    return 1;
  }

  Side kelpSide{"kelp-amp", server.Pid(), std::move(linked->stub)};
  Side floorSide{"floor", floor.Pid(), Greeter::NewStub(testing::Connect(floorPort))};
  // Warm both sides up (connections, thread pools, caches) before anything counts.
  MeasurePair(kelpSide, floorSide, span / 2, true);

  std::printf("%4s %-9s %12s %12s %12s %12s\n", "pair", "side", "mixer p50us", "mixer/s@16",
              "cpu us/call", "hello p50us");
  std::vector<double> latRatio, rateRatio, cpuRatio, helloRatio;
  for (int p = 0; p < pairs; ++p) {
    // Alternate which side goes first, so drift in the machine's load favours neither.
    const auto [k, f] = MeasurePair(kelpSide, floorSide, span, p % 2 == 0);
    for (auto [name, x] : {std::pair{"kelp-amp", k}, std::pair{"floor", f}})
      std::printf("%4d %-9s %12.0f %12.0f %12.1f %12.0f\n", p + 1, name, x.mixerLatency,
                  x.mixerRate, x.cpuPerCall, x.helloLatency);
    latRatio.push_back(k.mixerLatency / f.mixerLatency);
    rateRatio.push_back(k.mixerRate / f.mixerRate);
    cpuRatio.push_back(f.cpuPerCall > 0 ? k.cpuPerCall / f.cpuPerCall : 0);
    helloRatio.push_back(k.helloLatency / f.helloLatency);
  }
  std::printf("\nmedian of %d pairs, kelp-amp / floor:\n", pairs);
  std::printf("  AmpMixerSet latency, 1 client       %.2f  (target <= 1.10)\n", Median(latRatio));
  std::printf("  AmpMixerSet throughput, 16 in flight %.2f  (target >= 0.90)\n", Median(rateRatio));
  std::printf("  server CPU per AmpMixerSet           %.2f\n", Median(cpuRatio));
  std::printf("  SayHello latency, 1 client          %.2f\n", Median(helloRatio));

  // Both servers idle over the same 10 s windows, each with its client's connection open:
  // the floor shows what gRPC's own threads cost while nothing happens. The median of
  // three windows, as a single one catches whatever else the machine did meanwhile.
  std::this_thread::sleep_for(2s);  // let the last flush pass finish
  constexpr int kIdleWindows = 3;
  std::vector<double> kelpIdle, floorIdle;  // percent of a core
  for (int w = 0; w < kIdleWindows; ++w) {
    const double kelpBefore = kelp::test::ProcessCpuSeconds(server.Pid());
    const double floorBefore = kelp::test::ProcessCpuSeconds(floor.Pid());
    std::this_thread::sleep_for(10s);
    kelpIdle.push_back((kelp::test::ProcessCpuSeconds(server.Pid()) - kelpBefore) * 10);
    floorIdle.push_back((kelp::test::ProcessCpuSeconds(floor.Pid()) - floorBefore) * 10);
    std::printf("idle window %d of 10 s: kelp-amp %.3f%% of a core, floor %.3f%%\n", w + 1,
                kelpIdle.back(), floorIdle.back());
  }
  std::printf(
      "idle CPU, median of %d windows: kelp-amp, link open, %.3f%% of a core (target < 0.1%%); "
      "floor %.3f%%\n",
      kIdleWindows, Median(kelpIdle), Median(floorIdle));
  return 0;
}
