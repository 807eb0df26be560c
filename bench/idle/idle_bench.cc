// The server's CPU time while idle with the link open, and who wakes it.
//
// Starts ampsim (paced at 115200 baud) and kelp-amp, opens the link with SerialOpen,
// lets start-up settle, then measures several idle windows of 10 s each: the process
// CPU clock (nanoseconds, all threads, ended ones included), and for every thread its
// context switches (how often it woke) and its CPU time. The goal is below 0.05 % of a core; it
// must stay below 0.1 %. What is expected to wake: the watchdog's check every 3 s (with the serial
// read and session threads it drives), the device-log reader's 10 s wait, the broker's $SYS topics
// every 30 s and the MQTT keep-alive.
//
//   idle_bench [WINDOWS [SERVER]]    (default 3 windows; SERVER: another kelp-amp binary,
//                                     an older build, say)

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "grpc_probe.h"
#include "kelp.grpc.pb.h"
#include "server_process.h"
#include "support/ampsim_process.h"
#include "support/process_cpu.h"

namespace {

using kelp::test::ProcessCpuSeconds;
using namespace std::chrono_literals;
constexpr auto kWindow = 10s;

std::string FirstLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// Where a thread sleeps now (kernel wait channel), to tell the threads apart.
std::string WaitChannel(pid_t pid, const std::string& tid) {
  const std::string w = FirstLine("/proc/" + std::to_string(pid) + "/task/" + tid + "/wchan");
  return w.empty() ? "-" : w;
}

struct ThreadFigures {
  long switches = 0;  // voluntary plus involuntary context switches: its wakes
  double cpuMs = 0;   // time on a CPU
  std::string name;   // as the thread named itself (gRPC's threads do)
};

// Every live thread of `pid`, by thread id.
std::map<std::string, ThreadFigures> Threads(pid_t pid) {
  std::map<std::string, ThreadFigures> out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
    ThreadFigures f;
    std::ifstream status(t.path() / "status");
    std::string key;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        long n = 0;
        status >> n;
        f.switches += n;
      }
      status.ignore(1 << 16, '\n');
    }
    std::ifstream sched(t.path() / "schedstat");
    double ns = 0;
    sched >> ns;
    f.cpuMs = ns / 1e6;
    f.name = FirstLine(t.path() / "comm");
    out[t.path().filename().string()] = f;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelp;
  const int windows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto sim = test::AmpsimProcess::Launch({"--pace"});
  if (!sim) {
    std::fprintf(stderr, "ampsim: %s\n", sim.error().Message().c_str());
    return 1;
  }
  const int port = testing::FreePort();
  auto opts = testing::ServerProcess::WithEnv(
      {{"KELP_AMP_GRPC_PORT", std::to_string(port)}, {"KELP_AMP_SERIAL_PORTS", (*sim)->PtyPath()}});
  if (argc > 2) opts.binary = argv[2];
  testing::ServerProcess server(opts);
  if (!server.WaitStdout("Authentication gRPC service started")) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  {
    auto stub = Greeter::NewStub(testing::Connect(port));
    grpc::ClientContext ctx;
    SerialStatus st;
    if (!stub->SerialOpen(&ctx, {}, &st).ok() || !st.status()) {
      std::fprintf(stderr, "SerialOpen failed: %s\n", st.error().c_str());
      return 1;
    }
  }  // the client channel closes: nothing but the server's own tasks remain
  std::this_thread::sleep_for(3s);  // start-up and the open settle

  std::vector<double> shares;
  std::map<std::string, ThreadFigures> spent;  // per thread, summed over the windows
  for (int w = 0; w < windows; ++w) {
    const auto before = Threads(server.Pid());
    const double cpu0 = ProcessCpuSeconds(server.Pid());
    std::this_thread::sleep_for(kWindow);
    const double cpu1 = ProcessCpuSeconds(server.Pid());
    const auto after = Threads(server.Pid());
    if (cpu0 < 0 || cpu1 < 0) {
      std::fprintf(stderr, "cannot read the server's CPU clock\n");
      return 1;
    }
    const double share = (cpu1 - cpu0) / std::chrono::duration<double>(kWindow).count() * 100;
    shares.push_back(share);
    for (const auto& [tid, f] : after) {
      const auto b = before.find(tid);
      ThreadFigures& sum = spent[tid];
      sum.switches += f.switches - (b == before.end() ? 0 : b->second.switches);
      sum.cpuMs += f.cpuMs - (b == before.end() ? 0 : b->second.cpuMs);
      sum.name = f.name;
    }
    std::printf("window %d: %.2f ms of CPU in %lld s = %.4f %% of a core\n", w + 1,
                (cpu1 - cpu0) * 1e3, static_cast<long long>(kWindow.count()), share);
  }
  std::vector<double> sorted = shares;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];

  std::printf("\nthreads that woke over %d x %lld s: wakes, CPU ms, name, where it sleeps now\n",
              windows, static_cast<long long>(kWindow.count()));
  std::vector<std::pair<long, std::string>> byCount;
  for (const auto& [tid, f] : spent)
    if (f.switches > 0) byCount.emplace_back(f.switches, tid);
  std::sort(byCount.rbegin(), byCount.rend());
  for (const auto& [n, tid] : byCount) {
    const ThreadFigures& f = spent[tid];
    std::printf("  %-8s %6ld %8.2f  %-16s %s\n", tid.c_str(), n, f.cpuMs, f.name.c_str(),
                WaitChannel(server.Pid(), tid).c_str());
  }
  std::printf("threads: %zu, of which woke: %zu\n", spent.size(), byCount.size());

  std::printf("\nidle CPU with the link open, median of %d windows: %.4f %% of a core\n", windows,
              median);
  std::printf("goal (< 0.05 %%; must hold < 0.1 %%): %s\n",
              median < 0.05 ? "met" : (median < 0.1 ? "must-hold met, goal NOT met" : "NOT met"));
  return 0;
}
