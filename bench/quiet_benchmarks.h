#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace kelp::bench {

// Runs the registered benchmarks with their results on the real standard output while
// the code under test prints its diagnostic console lines into /dev/null.
inline int RunQuietly(
    int argc, char** argv,
    benchmark::ConsoleReporter::OutputOptions opts = benchmark::ConsoleReporter::OO_Defaults) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int resultsFd = ::dup(1);
  std::ofstream results("/proc/self/fd/" + std::to_string(resultsFd));
  if (std::freopen("/dev/null", "w", stdout) == nullptr ||
      std::freopen("/dev/null", "w", stderr) == nullptr)
    return 1;
  benchmark::ConsoleReporter reporter(opts);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&results);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kelp::bench
