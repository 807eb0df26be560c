// Command channel against ampsim pacing its line at 115200 baud:
//   EqWriteFull       a whole EQ document (one 3114-byte segment, 16 Tune Writes)
//   FirmwareUpdate64K the update job flashing a 64 KiB Intel HEX image (256 blocks)
// Each reports the wire floor of the traffic it caused, taken from the simulator's request
// log: every request's framed lines and its response's, at 10 bits per byte, plus the 20 ms
// pause the transport makes between the lines of one packet.
//   wire_ratio   measured time / that floor
//   line_ratio   measured time / the time the line itself needs: a request line crosses
//                while the transport pauses before the next one, so only the last line
//                of each request adds its bytes to the pauses; the closest floor a
//                transport that pauses between lines can reach
// The mode switches of the update wait 0 ms here (the simulator restarts at once), so the
// figures show the line, not the two fixed 2 s waits of a real amplifier.
// Console lines go to /dev/null; results go to the original stdout.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command/command_channel.h"
#include "core/json_text.h"
#include "nmp/nmp_codec.h"
#include "quiet_benchmarks.h"
#include "serial/framing.h"
#include "support/ampsim_process.h"
#include "test_link.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kByteSeconds = 10.0 / 115200.0;

struct Floor {
  double wire = 0;  // seconds: all bytes both ways plus pauses
  double line = 0;  // seconds: what the line needs, request lines overlapping the pauses
};

std::size_t lineBytes(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.size();
  return n;
}

// The floor of every request logged after the first `skip` ones.
Floor floorOf(const std::vector<test::LoggedRequest>& reqs, std::size_t skip) {
  Floor f;
  for (std::size_t i = skip; i < reqs.size(); ++i) {
    const auto& r = reqs[i];
    const auto out = serial::FrameLines(r.raw).value();
    const double pauses = static_cast<double>(out.size() - 1) *
                          std::chrono::duration<double>(serial::kLinePause).count();
    // The answer a healthy device gives: the response record of that request, rc 0.
    auto rsp =
        nmp::NewRsp(nmp::Ogi{static_cast<std::uint8_t>(r.op + 1),
                             static_cast<std::uint16_t>(r.group), static_cast<std::uint8_t>(r.id)});
    double back = 0;
    if (rsp) {
      nmp::NmpMsg m = nmp::Msg(*rsp);
      back = static_cast<double>(
          lineBytes(serial::FrameLines(nmp::EncodeNmpPlain(m).value()).value()));
    }
    f.wire += pauses + (static_cast<double>(lineBytes(out)) + back) * kByteSeconds;
    // Line k is written k pauses after the first and crosses once the line is free.
    double crossed = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      const double written =
          static_cast<double>(k) * std::chrono::duration<double>(serial::kLinePause).count();
      crossed = std::max(crossed, written) + static_cast<double>(out[k].size()) * kByteSeconds;
    }
    f.line += crossed + back * kByteSeconds;
  }
  return f;
}

// ampsim with a paced line, a link on it and a channel.
struct Rig {
  std::unique_ptr<test::AmpsimProcess> sim;
  std::unique_ptr<command::testing::TestLink> link;
  std::unique_ptr<command::CommandChannel> channel;
  std::string dir;

  ~Rig() {
    channel.reset();
    link.reset();
    sim.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::string Open(command::ChannelTiming timing) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelp_cmd_bench_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return "no temporary folder";
    dir = tmpl;
    auto launched = test::AmpsimProcess::Launch({"--pace"});
    if (!launched) return launched.error().Message();
    sim = std::move(*launched);
    link = std::make_unique<command::testing::TestLink>(sim->PtyPath(), dir + "/swdl.log");
    if (auto r = link->Open(); !r) return r.error().Message();
    channel = std::make_unique<command::CommandChannel>(*link, timing);
    return {};
  }
};

void report(benchmark::State& state, double seconds, const Floor& f) {
  state.counters["floor_ms"] = f.wire * 1000 / static_cast<double>(state.iterations());
  state.counters["wire_ratio"] = seconds / f.wire;
  state.counters["line_ratio"] = seconds / f.line;
}

// Every block of the EQ layout filled: one contiguous segment of 3114 bytes.
std::string fullEqDocument() {
  Json doc = Json::object();
  for (int ch = 0; ch < 12; ++ch) {
    Json biquads = Json::array();
    for (int i = 0; i < 39; ++i) {
      biquads.push_back({{"iBiquad", i},
                         {"type", 1},
                         {"frequency", 1000},
                         {"quality", 0.7},
                         {"gain", -1.5},
                         {"bBypass", 0},
                         {"order", 2},
                         {"filterType", 1}});
    }
    doc["Biquad"].push_back({{"channel", ch}, {"param", {{"biquad", biquads}}}});
    doc["Delay"].push_back({{"channel", ch}, {"param", {{"sample", 48}}}});
    doc["Limit"].push_back(
        {{"channel", ch},
         {"param", {{"gain", -1}, {"threshold", -6}, {"attack", 5}, {"release", 100}}}});
    doc["Gain"].push_back(
        {{"channel", ch}, {"param", {{"gain", -3.5}, {"mute", 0}, {"invert", 0}}}});
  }
  doc["Gain"].push_back({{"channel", 256}, {"param", {{"gain", 0}, {"mute", 0}, {"invert", 0}}}});
  Json rows = Json::object();
  for (int r = 0; r < 12; ++r) rows[std::to_string(r)] = Json(std::vector<int>(16, r));
  doc["Mixer"].push_back({{"channel", 0}, {"param", {{"mixer", rows}}}});
  doc["Source"].push_back({{"channel", 0}, {"param", {{"main", 1}, {"mixer", 2}, {"gain", 3}}}});
  return JsonText(doc);
}

void BM_EqWriteFull(benchmark::State& state) {
  Rig rig;
  if (auto err = rig.Open({}); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  Bytes frame{1};
  const std::string doc = fullEqDocument();
  frame.insert(frame.end(), doc.begin(), doc.end());
  double seconds = 0;
  Floor total;
  for (auto _ : state) {
    const std::size_t before = rig.sim->Requests().size();
    const auto t0 = Clock::now();
    rig.channel->AmpWriteData(frame);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    const Floor f = floorOf(rig.sim->Requests(), before);
    total.wire += f.wire;
    total.line += f.line;
  }
  report(state, seconds, total);
}
BENCHMARK(BM_EqWriteFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

std::string hexFile(const std::string& dir, std::uint32_t base, std::size_t n) {
  std::string text =
      fmt::format(":02000004{:04X}{:02X}\n", base >> 16,
                  static_cast<std::uint8_t>(-(2 + 4 + (base >> 24) + ((base >> 16) & 0xFF))));
  for (std::size_t off = 0; off < n; off += 16) {
    const std::uint32_t a = (base + static_cast<std::uint32_t>(off)) & 0xFFFF;
    std::uint8_t sum = static_cast<std::uint8_t>(16 + (a >> 8) + (a & 0xFF));
    std::string data;
    for (int i = 0; i < 16; ++i) {
      const auto b = static_cast<std::uint8_t>(off + static_cast<std::size_t>(i));
      sum = static_cast<std::uint8_t>(sum + b);
      data += fmt::format("{:02X}", b);
    }
    text += fmt::format(":10{:04X}00{}{:02X}\n", a, data, static_cast<std::uint8_t>(-sum));
  }
  text += ":00000001FF\n";
  const std::string path = dir + "/fw.hex";
  std::ofstream(path) << text;
  return path;
}

void BM_FirmwareUpdate64K(benchmark::State& state) {
  command::ChannelTiming timing;
  timing.modeSwitchWait = 0ms;
  Rig rig;
  if (auto err = rig.Open(timing); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  const std::string file = hexFile(rig.dir, 0x08000000, 64 * 1024);
  const auto read = [&](std::string_view json) {
    Bytes frame{7};
    frame.insert(frame.end(), json.begin(), json.end());
    return ToString(rig.channel->AmpReadData(frame));
  };
  double seconds = 0;
  Floor total;
  for (auto _ : state) {
    const std::size_t before = rig.sim->Requests().size();
    const auto t0 = Clock::now();
    read(R"({"method":"updateStart","type":"write","body":{"file":")" + file + R"("}})");
    // The job reports its end in the status; poll it as a client does.
    std::string status;
    const auto deadline = Clock::now() + 120s;
    do {
      std::this_thread::sleep_for(5ms);
      status = read(R"({"method":"updateStatus","type":"read"})");
    } while (status.find(R"("state":7)") == std::string::npos &&
             status.find(R"("state":0)") == std::string::npos && Clock::now() < deadline);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (status.find(R"("state":7)") == std::string::npos) {
      state.SkipWithError(("update did not finish: " + status).c_str());
      return;
    }
    const Floor f = floorOf(rig.sim->Requests(), before);
    total.wire += f.wire;
    total.line += f.line;
  }
  report(state, seconds, total);
}
BENCHMARK(BM_FirmwareUpdate64K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace kelp

int main(int argc, char** argv) { return kelp::bench::RunQuietly(argc, argv); }
