/*
 * Sorts a copy of figures for their median, builds a fixed AmpMixerSet request, and measures
 * throughput by keeping a fixed number of asynchronous calls circulating. Flood::Run starts one
 * call per slot. Each completion reissues in its own slot until the deadline passes or a call
 * fails, and then drops the outstanding count. Run waits on the condition variable until every
 * slot has drained. It then divides the completed calls by the elapsed time, and the server's CPU
 * delta by the same count.
 */
#pragma once

// What the remote-API benchmarks share: AmpMixerSet calls kept in flight against a server,
// and the median of the figures.

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "kelp.grpc.pb.h"
#include "support/process_cpu.h"

namespace kelp::bench {

// Even counts average the middle two: {1,4,2,3} gives (2+3)/2 = 2.5; an empty vector gives 0.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline kelp::AmpMixer MixerRequest(int channel) {
  kelp::AmpMixer req;
  // Channels wrap modulo 12, so slot 13 gets channel 1; the outputs are always 0 through 15.
  req.set_channel(channel % 12);
  for (int i = 0; i < 16; ++i) req.add_output(static_cast<float>(i));
  return req;
}

// Keeps `inFlight` asynchronous AmpMixerSet calls outstanding for `span`.
class Flood {
 public:
  Flood(kelp::Greeter::Stub& stub, int inFlight) : stub_(stub), inFlight_(inFlight) {}

  // Completed calls per second, and the server's CPU microseconds per call.
  std::pair<double, double> Run(std::chrono::steady_clock::duration span, pid_t server) {
    // Resets the counters so that one Flood can run again; runs must not overlap.
    done_ = 0;
    outstanding_ = inFlight_;
    const double cpu0 = kelp::test::ProcessCpuSeconds(server);
    const auto t0 = std::chrono::steady_clock::now();
    end_ = t0 + span;
    for (int i = 0; i < inFlight_; ++i) issue(i);
    std::unique_lock lk(mu_);
    // Calls that finish after the deadline still count, so secs includes the drain and runs
    // slightly longer than span.
    idle_.wait(lk, [&] { return outstanding_ == 0; });
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = kelp::test::ProcessCpuSeconds(server) - cpu0;
    // No completed calls gives 0 CPU per call instead of a division by zero; 0.02 s of CPU over
    // 4000 calls gives 5 us.
    return {done_ / secs, done_ ? cpu * 1e6 / done_ : 0};
  }

 private:
  struct Call {
    grpc::ClientContext ctx;
    kelp::AmpMixer req;
    kelp::AmpStatus reply;
  };

  void issue(int slot) {
    auto* call = new Call;
    call->req = MixerRequest(slot);
    stub_.async()->AmpMixerSet(&call->ctx, &call->req, &call->reply,
                               [this, call, slot](grpc::Status s) {
                                 const bool ok = s.ok();
                                 // Each Call is owned by its callback and freed before the
                                 // reissue.
                                 delete call;
                                 if (ok) done_.fetch_add(1);
                                 // A failed call ends its slot for good, even before the deadline.
                                 if (ok && std::chrono::steady_clock::now() < end_)
                                   return issue(slot);
                                 std::lock_guard lk(mu_);
                                 if (--outstanding_ == 0) idle_.notify_all();
                               });
  }

  kelp::Greeter::Stub& stub_;
  const int inFlight_;
  std::chrono::steady_clock::time_point end_;
  std::atomic<long> done_{0};
  std::mutex mu_;
  std::condition_variable idle_;
  int outstanding_ = 0;  // guarded by mu_
};

}  // namespace kelp::bench
