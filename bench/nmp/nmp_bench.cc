// Management protocol throughput:
//   EncodeFrame     request record -> CBOR message -> framed base64 lines
//   UnframeDecode   received bytes -> lines -> verified packet -> response record
//   Exchange        one Version Read transaction against ampsim on a pseudo-terminal,
//   PtyEchoFloor    beside the floor: the same number of bytes echoed by a bare
//                   pseudo-terminal reader, so the ratio shows what the stack adds.
// The protocol's console lines are sent to /dev/null; results go to the original stdout.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "nmp/nmp_codec.h"
#include "nmp/xact.h"
#include "platform/pty.h"
#include "platform/serial_port.h"
#include "quiet_benchmarks.h"
#include "serial/framing.h"
#include "serial/serial_xport.h"
#include "support/ampsim_process.h"

namespace kelp {
namespace {

nmp::NmpMsg logShowRow() {
  nmp::LogShowReq r;
  nmp::fillNmpReq(r);
  r.Module = 1;
  r.Channel = 3;
  r.Data = Bytes(64, 0x3F);  // a mixer row: 16 inputs of 4 bytes
  return r.Msg();
}

nmp::NmpMsg versionRead() {
  nmp::VersionReadReq r;
  nmp::fillNmpReq(r);
  return r.Msg();
}

void BM_EncodeFrame(benchmark::State& state, nmp::NmpMsg (*make)()) {
  nmp::NmpMsg msg = make();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto wire = nmp::EncodeNmpPlain(msg);
    auto lines = serial::FrameLines(*wire);
    for (const auto& l : *lines) bytes += l.size();
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_EncodeFrame, VersionRead, versionRead);
BENCHMARK_CAPTURE(BM_EncodeFrame, LogShowRow64, logShowRow);

Bytes framedResponse(std::size_t dataLen) {
  nmp::TuneReadRsp r;
  r.SetHdr(nmp::NmpHdr{1, 0, 0, 65, 7, 1});
  r.Data = Bytes(dataLen, 0xA5);
  r.Len = static_cast<std::uint32_t>(dataLen);
  r.Max = 3114;
  nmp::NmpMsg m = r.Msg();
  const auto lines = serial::FrameLines(nmp::EncodeNmpPlain(m).value()).value();
  Bytes out;
  for (const auto& l : lines) out.insert(out.end(), l.begin(), l.end());
  return out;
}

void BM_UnframeDecode(benchmark::State& state) {
  const Bytes wire = framedResponse(static_cast<std::size_t>(state.range(0)));
  serial::RxDecoder dec;
  for (auto _ : state) {
    for (auto& ev : dec.Push(wire)) {
      auto rsp = nmp::decodeRsp(ev.data);
      benchmark::DoNotOptimize(rsp);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_UnframeDecode)->Arg(0)->Arg(200);

void BM_ExchangeAmpsim(benchmark::State& state) {
  auto sim = test::AmpsimProcess::Launch();
  if (!sim) {
    state.SkipWithError(sim.error().Message().c_str());
    return;
  }
  serial::SerialXport sx(serial::XportCfg{(*sim)->PtyPath()});
  if (!sx.Start()) {
    state.SkipWithError("cannot open the simulator's port");
    return;
  }
  auto ss = sx.BuildSesn({nmp::MgmtProto::kNmp});
  (void)ss->Open();
  for (auto _ : state) {
    auto r = nmp::VersionReadCmd{}.Run(*ss);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
  }
  (void)ss->Close();
  (void)sx.Stop();
}
BENCHMARK(BM_ExchangeAmpsim)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A Version Read request line is 23 bytes on the wire and its answer 39.
void BM_PtyEchoFloor(benchmark::State& state) {
  auto pty = platform::Pty::Open().value();
  auto port = platform::SerialPort::Open(pty->SlavePath(), 115200).value();
  std::jthread echo([&] {
    std::uint8_t buf[256];
    for (;;) {
      auto n = pty->Read(buf);
      if (!n) return;
      for (std::size_t i = 0; i < *n; ++i) {
        if (buf[i] != '\n') continue;
        Bytes answer(38, 'A');
        answer.push_back('\n');
        (void)pty->Write(answer);
      }
    }
  });
  const Bytes request = [] {
    Bytes b(22, 'Q');
    b.push_back('\n');
    return b;
  }();
  std::uint8_t buf[256];
  for (auto _ : state) {
    (void)port->Write(request);
    for (bool done = false; !done;) {
      auto n = port->Read(buf);
      if (!n) break;
      done = std::find(buf, buf + *n, '\n') != buf + *n;
    }
  }
  pty->Interrupt();
}
BENCHMARK(BM_PtyEchoFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kelp

int main(int argc, char** argv) {
  return kelp::bench::RunQuietly(argc, argv, benchmark::ConsoleReporter::OO_Tabular);
}
