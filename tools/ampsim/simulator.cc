/*
 * Runs the simulated amplifier's request loop on its own thread. Bytes read from the
 * pseudo-terminal are held back by inbound pacing when it is on, split by the receiver into
 * packets, console lines and errors, logged, and answered through the handlers and the shared
 * writer under the current fault settings. Stop ends the device-log timer, then the loop (stop
 * token plus a port wake), then closes the port. Vanish and the closed-port case share mu, cv and
 * the vanished flag, so the loop thread closes the port while it runs and a waiting controller
 * learns when it has.
 */
#include "simulator.h"

#include <cstdio>

#include "body.h"
#include "console_commands.h"
#include "core/sleep.h"
#include "nmp/nmp_hdr.h"
#include "packet_framer.h"

namespace kelp::ampsim {

namespace {
// How long the request loop waits for input before it looks at its flags again.
constexpr auto kReadSlice = std::chrono::milliseconds(200);
// Bound on Vanish's wait for the request loop to close the port; when it runs out, Vanish returns
// false.
constexpr auto kVanishWait = std::chrono::seconds(2);

// Noise as a flaky line produces it: stray text, a marked line that is not base64, and
// a continuation line with no packet before it.
const char kGarbage[] = "~#~ line noise ~#~\r\n\x09\x06!!not*base64!!\n\x14\x04QUJD\n";
}  // namespace

// Members are built in declaration order, so opts already holds its value when device and faults
// are built from it, and port, faults and device exist before writer and handlers take them.
Simulator::Simulator(SimOptions o)
    : opts(std::move(o)),
      device(opts.device),
      faults(opts.faults),
      writer(port, faults, opts.pace),
      handlers(device, faults),
      dltTimer([this] { timedDeviceLog(); }) {}

// Joining the threads here keeps them from using port, writer or device after those members are
// destroyed.
Simulator::~Simulator() { Stop(); }

Result<void> Simulator::Start() {
  if (auto r = port.Open(); !r) return r;
  if (!opts.requestLog.empty()) {
    // A failed log open leaves the port open with no threads started; Stop, run by the destructor,
    // closes it.
    if (auto r = requestLog.Open(opts.requestLog); !r) return r;
  }
  dltTimer.SetInterval(opts.dltInterval);
  dltTimer.Start();
  // Started last, once the log and timer are ready, because the loop logs from its first packet.
  loop = std::jthread([this](std::stop_token st) { requestLoop(st); });
  return Ok();
}

void Simulator::Stop() {
  // The timer goes first so that no device-log packet is written to a port about to close.
  dltTimer.Stop();
  // Not joinable when Start never ran or Stop already ran, which keeps Stop idempotent.
  if (loop.joinable()) {
    loop.request_stop();
    port.Wake();
    loop.join();
  }
  port.Close();
}

bool Simulator::SendDeviceLog(ByteView payload) {
  // Time since construction in ms, cut to 32 bits for the packet; the 8-bit sequence wraps from
  // 255 to 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const Bytes pkt =
      DeviceLogPacket(deviceLogSeq++, static_cast<std::uint32_t>(ms.count()), payload);
  // Device-log packets always carry a good CRC and meet no garbage, noise or duplicate fault, only
  // the writer's split and pacing; deviceLogs counts only those the writer delivered.
  if (!writer.Send(FramePacket(pkt, false))) return false;
  ++deviceLogs;
  return true;
}

bool Simulator::SendConsoleLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return writer.Send(ToBytes(line));
}

bool Simulator::Vanish() {
  std::unique_lock lk(mu);
  vanishRequested = true;
  // A stop_source stays stopped once requested, so this also ends every later answer delay.
  answering.request_stop();  // ends a pending answer delay
  port.Wake();
  // True at once when the port is already gone; false when the loop has not closed it within
  // kVanishWait.
  return cv.wait_for(lk, kVanishWait, [this] { return vanished; });
}

nlohmann::ordered_json Simulator::Status() {
  const FaultConfig f = faults.Get();
  nlohmann::ordered_json fj = {
      {"silent", f.silent},         {"slowMs", f.slowMs},    {"rc", f.rc},
      {"corruptCrc", f.corruptCrc}, {"garbage", f.garbage},  {"noise", f.noise},
      {"duplicate", f.duplicate},   {"split", f.splitBytes}, {"stuckSession", f.stuckSession}};
  // null when no vanish point is set.
  fj["vanishAfter"] = f.vanishAfter ? nlohmann::ordered_json(*f.vanishAfter) : nullptr;
  bool gone;
  {
    std::lock_guard lk(mu);
    gone = vanished;
  }
  nlohmann::ordered_json out = {{"pty", port.SlavePath()},
                                {"connected", port.Connected()},
                                {"vanished", gone},
                                {"requests", requests.load()},
                                {"deviceLogs", deviceLogs.load()},
                                {"dltInterval", dltTimer.Interval().count()},
                                {"faults", fj}};
  // Keys from the device model are merged in and replace any of the same name above.
  out.update(device.Status());
  return out;
}

void Simulator::requestLoop(std::stop_token st) {
  // Runs on the thread that requests the stop, so a loop blocked in Read or in an answer delay
  // returns promptly.
  std::stop_callback wake(st, [this] {
    answering.request_stop();
    port.Wake();
  });
  const std::stop_token answer = answering.get_token();
  Bytes in;
  while (!st.stop_requested()) {
    {
      std::lock_guard lk(mu);
      // A vanish request is acted on only here, at the top of a pass, so a chunk already read is
      // handled first.
      if (vanishRequested && !vanished) vanishNow();
    }
    in.clear();
    switch (port.Read(in, kReadSlice)) {
      case PtyPort::ReadStatus::kData:
        // On a paced line the device sees each byte only once it has crossed the line.
        if (opts.pace && !SleepFor(st, inbound.Carry(in.size()) - Clock::now())) break;
        for (const serial::RxEvent& e : receiver.Push(in)) {
          if (st.stop_requested()) break;
          if (e.kind == serial::RxEvent::Kind::kPacket) {
            onPacket(e.data, answer);
          } else if (e.kind == serial::RxEvent::Kind::kConsole) {
            onLine(e.data, answer);
          } else {
            requestLog.Bad(e.error.Message(), e.data);
            diag("bad input: " + e.error.Message());
          }
        }
        break;
      case PtyPort::ReadStatus::kHungUp:
        // Without this reset a partial frame left by one client would merge with the next client's
        // bytes.
        receiver = serial::RxDecoder();  // what the last user left half sent is void
        break;
      case PtyPort::ReadStatus::kIdle:
        break;
      case PtyPort::ReadStatus::kClosed: {
        std::unique_lock lk(mu);
        if (!vanished) vanishNow();
        // The predicate is never true, so this parks the thread until Stop requests the stop
        // instead of spinning on a closed port.
        cv.wait(lk, st, [] { return false; });
        return;
      }
    }
  }
}

void Simulator::onLine(ByteView line, std::stop_token answer) {
  const std::string text = ToString(line);
  // Logged before any fault check, so silenced lines still show in the log.
  requestLog.Console(text);
  const FaultConfig f = faults.Get();
  if (f.silent || device.Restarting(Clock::now())) return;
  const std::string reply = ConsoleReply(text, device);
  if (reply.empty()) return;
  if (f.slowMs > 0 && !SleepFor(answer, std::chrono::milliseconds(f.slowMs))) return;
  SendConsoleLine(reply);
}

void Simulator::onPacket(ByteView msg, std::stop_token answer) {
  auto hdr = nmp::DecodeNmpHdr(msg);
  if (!hdr) {
    requestLog.Bad(hdr.error().Message(), msg);
    return;
  }
  // A body that fails to decode is still logged, as bodyError; only a bad header counts as
  // unusable.
  requestLog.Request(*hdr, DecodeBody(msg.subspan(nmp::kNmpHdrSize)), msg);
  ++requests;
  // Counted before this check, so a request that triggers the vanish still shows in the requests
  // total; it gets no answer.
  if (faults.VanishNow()) {
    std::lock_guard lk(mu);
    vanishNow();
    return;
  }
  // One snapshot serves both the delay and the framing of the answer.
  const FaultConfig f = faults.Get();
  if (f.silent || device.Restarting(Clock::now())) return;
  if (f.slowMs > 0 && !SleepFor(answer, std::chrono::milliseconds(f.slowMs))) return;
  const Bytes rsp = handlers.Answer(msg, Clock::now());
  if (!rsp.empty()) sendPacket(rsp, f);
}

void Simulator::sendPacket(ByteView msg, const FaultConfig& f) {
  Bytes out;
  // sizeof minus one leaves out the array's terminating NUL.
  if (f.garbage) out.assign(kGarbage, kGarbage + sizeof kGarbage - 1);
  if (f.noise > 0) {
    // A storm before the answer: noise lines, and copies of the answer the receiver must
    // drop for their CRC.
    const Bytes bad = FramePacket(msg, true);
    for (int i = 0; i < f.noise; ++i) {
      out.insert(out.end(), kGarbage, kGarbage + sizeof kGarbage - 1);
      out.insert(out.end(), bad.begin(), bad.end());
    }
  }
  const Bytes lines = FramePacket(msg, f.corruptCrc);
  // One Send carries the whole unit: with garbage on, noise 2 and duplicate on it reads garbage,
  // garbage, bad copy, garbage, bad copy, good answer, good answer.
  for (int copy = f.duplicate ? 2 : 1; copy > 0; --copy)
    out.insert(out.end(), lines.begin(), lines.end());
  if (!writer.Send(out)) diag("answer lost: nobody reads the port");
}

// Called with mu held, on the request loop's thread (the only one that closes the port).
void Simulator::vanishNow() {
  // The port is closed before the flag is set and cv notified, so a woken Vanish finds it closed.
  port.Close();
  vanished = true;
  cv.notify_all();
  diag("vanished");
}

void Simulator::timedDeviceLog() {
  // Runs on the timer thread; with dltText "tick" the lines read "tick 1", "tick 2" and so on, and
  // a failed send is ignored.
  const std::string text = opts.dltText + " " + std::to_string(++timedLogCount) + "\n";
  SendDeviceLog(ToBytes(text));
}

void Simulator::diag(std::string_view text) const {
  if (opts.verbose)
    std::fprintf(stderr, "ampsim: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace kelp::ampsim
