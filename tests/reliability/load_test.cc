// Load: 64 concurrent gRPC clients, each on its own channel, mix tuning calls,
// command-channel exchanges and SayHello for KELP_LOAD_SECONDS (default 60). Every call
// is answered, nothing deadlocks, and the server's resident memory stays flat.

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "grpc_probe.h"
#include "reliability_fixture.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int loadSeconds() {
  const char* v = std::getenv("KELP_LOAD_SECONDS");
  const int s = v ? std::atoi(v) : 0;
  return s > 0 ? s : 60;
}

TEST_F(ReliabilityTest, SixtyFourClientsMixingCalls) {
  Start();
  ASSERT_TRUE(Open().status());
  constexpr int kClients = 64;
  const auto duration = std::chrono::seconds(loadSeconds());
  std::atomic<long> calls{0}, failed{0}, answered{0};
  std::atomic<long long> slowest{0};
  const auto start = Clock::now();
  const auto end = start + duration;
  std::vector<long> rss{kelp::test::ResidentKiB(Server().Pid())};
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        auto stub = Greeter::NewStub(Connect(GrpcPort()));
        for (int i = 0; Clock::now() < end; ++i) {
          grpc::ClientContext ctx;
          ctx.set_deadline(std::chrono::system_clock::now() + 30s);
          const auto t0 = Clock::now();
          grpc::Status s;
          switch ((c + i) % 4) {
            case 0: {
              AmpMixer req;
              req.set_channel(c % 12);
              req.add_output(static_cast<float>(i % 100));
              AmpStatus rep;
              s = stub->AmpMixerSet(&ctx, req, &rep);
              if (s.ok() && rep.status() == "okay") ++answered;
              break;
            }
            case 1: {
              AmpGain req;
              req.set_channel(c % 12);
              req.set_gain(static_cast<float>(-(i % 40)));
              AmpStatus rep;
              s = stub->AmpGainSet(&ctx, req, &rep);
              if (s.ok() && rep.status() == "okay") ++answered;
              break;
            }
            case 2: {
              SerialData req, rep;
              req.set_data(Frame(6));
              s = stub->SerialRead(&ctx, req, &rep);
              if (s.ok() && rep.data().find(R"("rc":0)") != std::string::npos) ++answered;
              break;
            }
            default: {
              HelloRequest req;
              req.set_name("load");
              HelloReply rep;
              s = stub->SayHello(&ctx, req, &rep);
              if (s.ok() && rep.message() == "loadtest") ++answered;
              break;
            }
          }
          ++calls;
          if (!s.ok()) ++failed;
          const long long ms = MsSince(t0);
          for (long long cur = slowest.load();
               ms > cur && !slowest.compare_exchange_weak(cur, ms);) {
          }
        }
      });
    }
    std::this_thread::sleep_until(start + duration / 2);
    rss.push_back(kelp::test::ResidentKiB(Server().Pid()));
  }
  rss.push_back(kelp::test::ResidentKiB(Server().Pid()));
  const long long ms = MsSince(start);
  Figure(fmt::format(
      "{} clients for {} s: {} calls ({:.0f}/s), {} failed, {} answered as expected, slowest {} ms",
      kClients, duration.count(), calls.load(), calls.load() * 1000.0 / ms, failed.load(),
      answered.load(), slowest.load()));
  Figure(fmt::format("server resident memory: start {} KiB, middle {} KiB, end {} KiB", rss[0],
                     rss[1], rss[2]));
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(answered.load(), calls.load());
  // Flat: what the middle reached (caches, gRPC buffers) does not keep growing. Under
  // AddressSanitizer freed memory waits in its quarantine (up to 256 MiB) before reuse, so
  // there the figures show the quarantine filling, and its leak check stands in.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(rss[2], rss[1] + rss[1] / 4 + 8 * 1024);
#endif
}

}  // namespace
}  // namespace kelp::testing
