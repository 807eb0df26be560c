// Cost of one console line to the thread that prints it, as a remote call pays it.
// Standard output is a pipe that a reader thread drains, as it is when a parent process
// reads the server's output. Threads(n) runs n printing threads at once.
//   Line      a fixed line ("AmpMixerSet open true")
//   Printf    the mixer endpoint's formatted line (a channel and a row of 16 values)
//   PrintfJoin the same line through fmt::join
// Counters: proc_cpu_ns  CPU time of the whole process per line (printing threads, the
//                        console's own writer if any, and the pipe reader)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/console.h"
#include "core/float_row.h"

namespace {

double ProcessCpuNs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ns = [](const timeval& t) { return t.tv_sec * 1e9 + t.tv_usec * 1e3; };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

template <typename Print>
void Run(benchmark::State& state, Print print) {
  const double cpu0 = state.thread_index() == 0 ? ProcessCpuNs() : 0;
  for (auto _ : state) print();
  if (state.thread_index() == 0)
    state.counters["proc_cpu_ns"] =
        benchmark::Counter(ProcessCpuNs() - cpu0, benchmark::Counter::kAvgIterations);
}

void Line(benchmark::State& state) {
  Run(state, [] { kelp::console::Line("AmpMixerSet open true"); });
}
BENCHMARK(Line)->Threads(1)->Threads(4)->UseRealTime();

constexpr std::array<float, 16> kRow{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15.5f};

void Printf(benchmark::State& state) {
  Run(state, [&] {
    kelp::console::Printf("ampMixerSetEndpoint: req {{{} [{}]}}", 3, kelp::FloatRow{kRow});
  });
}
BENCHMARK(Printf)->Threads(1)->Threads(4)->UseRealTime();

// The same line with fmt's own join, for comparison.
void PrintfJoin(benchmark::State& state) {
  Run(state, [&] {
    kelp::console::Printf("ampMixerSetEndpoint: req {{{} [{}]}}", 3, fmt::join(kRow, " "));
  });
}
BENCHMARK(PrintfJoin)->Threads(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int resultsFd = ::dup(1);
  std::ofstream results("/proc/self/fd/" + std::to_string(resultsFd));
  int fds[2];
  if (::pipe(fds) != 0 || ::dup2(fds[1], 1) < 0) return 1;
  ::close(fds[1]);
  std::jthread reader([fd = fds[0]] {
    char buf[1 << 16];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&results);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  std::_Exit(0);  // the reader blocks on the pipe for as long as standard output is open
}
