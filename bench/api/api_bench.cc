// Remote-call latency and throughput of the real server, and its idle CPU time.
//
// Starts ampsim and kelp-amp (with the link open), then measures AmpMixerSet against
// SayHello on the same server in the same run, with 1 and 16 concurrent clients, and the
// server's CPU time over 10 idle seconds. Ratios to SayHello are the figures to compare:
// SayHello is the floor of a gRPC round trip to this server on this machine.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "grpc_probe.h"
#include "kelp.grpc.pb.h"
#include "server_process.h"
#include "support/ampsim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Figures {
  double p50us = 0, p99us = 0, perSecond = 0;
};

template <typename Call>
Figures Measure(int clients, std::chrono::seconds duration, Call call) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  const auto end = Clock::now() + duration;
  for (int c = 0; c < clients; ++c)
    ts.emplace_back([&, c] {
      while (!go) std::this_thread::yield();
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        call(c);
        lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  go = true;
  for (auto& t : ts) t.join();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  if (all.empty()) return f;
  f.p50us = all[all.size() / 2];
  f.p99us = all[all.size() * 99 / 100];
  f.perSecond = all.size() / static_cast<double>(duration.count());
  return f;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

}  // namespace

int main() {
  using namespace kelp;
  auto sim = test::AmpsimProcess::Launch();
  if (!sim) {
    std::fprintf(stderr, "ampsim: %s\n", sim.error().Message().c_str());
    return 1;
  }
  const int port = testing::FreePort();
  testing::ServerProcess server(
      testing::ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", std::to_string(port)},
                                       {"KELP_AMP_SERIAL_PORTS", (*sim)->PtyPath()}}));
  if (!server.WaitStdout("Authentication gRPC service started")) return 1;
  auto channel = testing::Connect(port);
  auto stub = Greeter::NewStub(channel);
  {
    grpc::ClientContext ctx;
    SerialStatus st;
    if (!stub->SerialOpen(&ctx, {}, &st).ok() || !st.status()) {
      std::fprintf(stderr, "SerialOpen failed: %s\n", st.error().c_str());
      return 1;
    }
  }

  auto hello = [&](int) {
    grpc::ClientContext ctx;
    HelloRequest req;
    req.set_name("bench");
    HelloReply reply;
    stub->SayHello(&ctx, req, &reply);
  };
  auto mixer = [&](int c) {
    grpc::ClientContext ctx;
    AmpMixer req;
    req.set_channel(c % 12);
    for (int i = 0; i < 16; ++i) req.add_output(static_cast<float>(i));
    AmpStatus reply;
    stub->AmpMixerSet(&ctx, req, &reply);
  };

  std::printf("%-22s %8s %10s %10s %12s\n", "call", "clients", "p50 us", "p99 us", "calls/s");
  for (int clients : {1, 16}) {
    const Figures h = Measure(clients, 3s, hello);
    const Figures m = Measure(clients, 3s, mixer);
    std::printf("%-22s %8d %10.0f %10.0f %12.0f\n", "SayHello (floor)", clients, h.p50us, h.p99us,
                h.perSecond);
    std::printf("%-22s %8d %10.0f %10.0f %12.0f\n", "AmpMixerSet", clients, m.p50us, m.p99us,
                m.perSecond);
    std::printf("%-22s %8d %10.2f %10.2f %12.2f\n", "ratio mixer/hello", clients, m.p50us / h.p50us,
                m.p99us / h.p99us, m.perSecond / h.perSecond);
  }

  std::this_thread::sleep_for(2s);  // let the last flush pass finish
  const double before = CpuSeconds(server.Pid());
  std::this_thread::sleep_for(10s);
  const double idle = CpuSeconds(server.Pid()) - before;
  std::printf("server CPU over 10 idle seconds with the link open: %.3f s (%.2f%%)\n", idle,
              idle * 10);
  return 0;
}
