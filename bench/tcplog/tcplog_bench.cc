// Device-log forwarding throughput and cost:
//   ampsim, unpaced (a pump thread asks for device-log packets back to back)
//   -> serial transport -> device-log session -> DltForwarder -> TCP log server -> N clients.
//
//   BM_SerialFloor/size      the same packets read straight from the device-log session:
//                            what the serial side alone sustains (the floor).
//   BM_Forward/size/clients  forwarded to 1, 10 and 100 loopback clients, all read by
//                            one poll() loop on the main thread.
//
// Counters: MBps (payload per client), vsFloor (throughput ratio to the floor of the
// same size, measured in the same run), cpuMsPerMB (server CPU per payload MB),
// cpuMsPerSockMB (server CPU per MB written to sockets, payload x clients).
// Server CPU is the process's CPU time less the pump and client threads' own.
// Console lines go to a capture; results go to standard output.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "link/dlt_forwarder.h"
#include "support/ampsim_process.h"
#include "support/log_client.h"
#include "support/sim_link.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTarget = 4u << 20;  // payload bytes each client must receive
constexpr auto kStallLimit = 60s;

std::map<std::int64_t, double> floorMBps;  // by payload size, filled by BM_SerialFloor

std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double processCpuMs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Asks ampsim for device-log packets of `size` payload bytes back to back until
// destroyed; its own CPU time is known at the end.
class Pump {
 public:
  Pump(test::AmpsimProcess& sim, std::size_t size)
      : command("dlt " + std::string(size, 'd')), thread([this, &sim](std::stop_token st) {
          const double start = threadCpuMs();
          while (!st.stop_requested() && sim.Control(command)) {
          }
          cpuMs = threadCpuMs() - start;
        }) {}
  double Stop() {
    thread.request_stop();
    thread.join();
    return cpuMs;
  }

 private:
  const std::string command;
  std::atomic<double> cpuMs{0};
  std::jthread thread;
};

struct Rig {
  std::unique_ptr<test::AmpsimProcess> sim;
  std::unique_ptr<tcplog::SimLink> link;
};

Result<Rig> makeRig() {
  auto sim = test::AmpsimProcess::Launch();
  if (!sim) return sim.error();
  Rig r{std::move(*sim), nullptr};
  r.link = std::make_unique<tcplog::SimLink>(r.sim->PtyPath());
  return r;
}

void report(benchmark::State& state, double seconds, double cpuMs, std::size_t clients) {
  const double mb = static_cast<double>(kTarget) / (1 << 20);
  state.SetIterationTime(seconds);
  state.counters["MBps"] = mb / seconds;
  state.counters["cpuMsPerMB"] = cpuMs / mb;
  if (clients > 0) {
    state.counters["cpuMsPerSockMB"] = cpuMs / (mb * static_cast<double>(clients));
    if (auto f = floorMBps.find(state.range(0)); f != floorMBps.end()) {
      state.counters["vsFloor"] = mb / seconds / f->second;
    }
  } else {
    floorMBps[state.range(0)] = mb / seconds;
  }
}

void BM_SerialFloor(benchmark::State& state) {
  console::Capture quiet;
  auto rig = makeRig();
  if (!rig) return state.SkipWithError(rig.error().Message().c_str());
  if (!rig->link->sx.Start()) return state.SkipWithError("cannot open the simulator's port");
  auto sesn = rig->link->sx.BuildSesn(nmp::SesnCfg{nmp::MgmtProto::kCoapServer});
  (void)sesn->Open();
  sesn->RxDltSesn();
  for (auto _ : state) {
    const double cpu0 = processCpuMs();
    const auto t0 = Clock::now();
    Pump pump(*rig->sim, static_cast<std::size_t>(state.range(0)));
    std::size_t got = 0;
    while (got < kTarget) {
      auto p = sesn->RxDlt();
      if (!p) break;
      got += p->size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double pumpCpu = pump.Stop();
    if (got < kTarget) return state.SkipWithError("the device-log session stopped delivering");
    report(state, seconds, processCpuMs() - cpu0 - pumpCpu, 0);
  }
  (void)sesn->Close();
}

// Reads N loopback clients with one poll() loop until each has `target` bytes.
class ClientFarm {
 public:
  Result<void> Connect(std::uint16_t port, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto c = tcplog::LogClient::Connect(port);
      if (!c) return c.error();
      clients.push_back(std::move(*c));
    }
    got.assign(n, 0);
    return Ok();
  }
  // False when the stream stalled for kStallLimit or a client failed.
  bool ReadAll(std::size_t target) {
    std::vector<pollfd> fds(clients.size());
    std::vector<std::uint8_t> buf(256 * 1024);
    auto lastData = Clock::now();
    for (;;) {
      std::size_t waiting = 0;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        fds[i] = {clients[i].Fd(), static_cast<short>(got[i] < target ? POLLIN : 0), 0};
        if (got[i] < target) ++waiting;
      }
      if (waiting == 0) return true;
      if (Clock::now() - lastData > kStallLimit) return false;
      if (::poll(fds.data(), fds.size(), 100) < 0) return false;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t r = ::recv(fds[i].fd, buf.data(), buf.size(), 0);
        if (r <= 0) return false;
        got[i] += static_cast<std::size_t>(r);
        lastData = Clock::now();
      }
    }
  }

 private:
  std::vector<tcplog::LogClient> clients;
  std::vector<std::size_t> got;
};

void BM_Forward(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  console::Capture cap;
  auto rig = makeRig();
  if (!rig) return state.SkipWithError(rig.error().Message().c_str());
  link::DltForwarder fwd(*rig->link, link::DltForwarderCfg{.tcp = {.port = 0}});
  (void)fwd.TCPStart();
  if (!rig->link->Open(fwd)) return state.SkipWithError("cannot open the simulator's port");
  ClientFarm farm;
  if (auto r = farm.Connect(fwd.TcpPort(), n); !r)
    return state.SkipWithError(r.error().Message().c_str());
  // Every client must be registered before the first payload.
  const auto deadline = Clock::now() + 10s;
  while (countOf(cap.Text(), "已连接") < n) {
    if (Clock::now() > deadline) return state.SkipWithError("clients were not registered");
    std::this_thread::sleep_for(5ms);
  }
  for (auto _ : state) {
    const double cpu0 = processCpuMs();
    const double farm0 = threadCpuMs();
    const auto t0 = Clock::now();
    Pump pump(*rig->sim, size);
    const bool ok = farm.ReadAll(kTarget);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double farmCpu = threadCpuMs() - farm0;
    const double pumpCpu = pump.Stop();
    if (!ok) return state.SkipWithError("forwarding stalled or a client failed");
    report(state, seconds, processCpuMs() - cpu0 - pumpCpu - farmCpu, n);
  }
}

BENCHMARK(BM_SerialFloor)
    ->Arg(256)
    ->Arg(4096)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forward)
    ->ArgsProduct({{256, 4096}, {1, 10, 100}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelp

BENCHMARK_MAIN();
