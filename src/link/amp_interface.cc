/*
 * Manages the serial link to the amplifier. It builds the transport, DLT forwarder, console
 * command server and tuning cache, finds the device by probing ports with a version read, and lets
 * a watchdog thread check the open link. The link is open while closing_ is false; AutoConnect
 * opens it and stopLocked closes it, both under lifecycleMu_, while mu_ guards the remembered port
 * and the two shared sessions. LoadConfig, through ConnectConfig, creates the logger, transport
 * and cache that other methods use without null checks, so it must run first.
 */
#include "link/amp_interface.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/console.h"
#include "core/list_text.h"
#include "core/sleep.h"
#include "core/thread_name.h"
#include "core/thread_start.h"
#include "link/tune_text.h"
#include "nmp/nmp_errors.h"
#include "nmp/xact.h"
#include "state/changes.h"

namespace kelp::link {
namespace {

// The version string a device must report to be accepted; it is also the identity published with
// LinkOpened.
constexpr const char* kIdentity = "D4460";

// Moves `first` to the front, keeping the order of the others.
void MoveToFront(std::vector<std::string>& list, const std::string& first) {
  auto it = std::find(list.begin(), list.end(), first);
  // Rotating [begin, it + 1) moves the found item to the front: {a, b, c} with c gives {c, a, b}.
  if (it != list.end()) std::rotate(list.begin(), it, it + 1);
}

}  // namespace

AmpInterfaceTemplate::AmpInterfaceTemplate(std::string name,
                                           serial::CommunicationSerial2Template& serial,
                                           LinkTiming timing)
    : AmpInterfaceName(std::move(name)), Serial(serial), timing_(timing) {}

// The watchdog is joined first so that it cannot close the link at the same time as the Stop
// below.
AmpInterfaceTemplate::~AmpInterfaceTemplate() {
  stopWatchdog();
  if (dlt_) dlt_->Stop();
  (void)Stop("server stopped");
  if (consoleCmds_) consoleCmds_->Stop();
  if (cache_) cache_->Stop();
}

// Creates the logger, then the transport and cache through ConnectConfig, then starts the console
// command server. That server's readiness check is true only while the link is open and the
// transport is started. Start failures are printed, never returned.
Result<void> AmpInterfaceTemplate::LoadConfig(const std::string& logFile) {
  logger_ = log::LinkLogger::Create(logFile, "debug");
  (void)ConnectConfig();
  consoleCmds_ = std::make_unique<ConsoleCmdServer>(
      *sx_, [this] { return !closing_ && sx_->IsStart(); }, CmdReqChan, CmdResChan,
      timing_.consoleReply);
  if (auto started = consoleCmds_->Start(); !started)
    console::Line("the console command server did not start: " + started.error().Message());
  return Ok();
}

// Resets to a closed state. It forgets the last good port, makes a new transport, starts the
// forwarder's TCP side and marks the link closed. It also drops any forwarder session before
// creating the cache.
Result<void> AmpInterfaceTemplate::ConnectConfig() {
  {
    std::lock_guard lk(mu_);
    cachePort_.clear();
  }
  sx_ = std::make_unique<serial::SerialXport>(serial::XportCfg{}, timing_.xport);
  (void)TCPStart();
  closing_ = true;
  {
    std::lock_guard lk(mu_);
    sdlt_.reset();
  }
  cache_ = std::make_unique<TuneCache>(16, 12, 38, *this, *sink_);
  if (auto started = cache_->Start(); !started)
    console::Line("the tuning cache did not start: " + started.error().Message());
  return Ok();
}

// Does nothing when the link is already open. lifecycleMu_ is held through the whole probe, so
// Stop and a watchdog close wait until it ends.
Result<void> AmpInterfaceTemplate::AutoConnect() {
  std::lock_guard life(lifecycleMu_);
  if (!closing_) return Ok();
  // A watchdog of an earlier open period must never run beside the new one.
  stopWatchdog();

  std::vector<std::string> ports = sx_->GetPortList();
  console::Write(fmt::format("Get the Port list:{}", ListText(ports)));
  {
    std::lock_guard lk(mu_);
    // A remembered port that is still listed is tried first; one that has vanished is forgotten so
    // it is no longer preferred.
    if (!cachePort_.empty()) {
      if (std::find(ports.begin(), ports.end(), cachePort_) != ports.end())
        MoveToFront(ports, cachePort_);
      else
        cachePort_.clear();
    }
  }

  std::string found;
  for (const auto& port : ports) {
    console::Line("set port:  " + port);
    sx_->SetPort(port);
    // A port is accepted only when the transport starts and the device passes DeviceCheck. Each
    // rejected port is stopped before the next is tried.
    if (auto started = sx_->Start(); !started) {
      console::Printf("the sxStart {} run error {}\r\n", port, started.error().Message());
    } else if (auto checked = DeviceCheck(); !checked) {
      console::Printf("the DeviceCheck {} error {}\r\n", port, checked.error().Message());
    } else {
      found = port;
      break;
    }
    (void)sx_->Stop();
  }
  // No port passed, so the link stays closed and nothing is published.
  if (found.empty()) return Unexpected(Error("No find Device"));

  {
    std::lock_guard lk(mu_);
    cachePort_ = found;
  }
  // closing_ is cleared before DltStart, which refuses while the link is closed, and before the
  // watchdog, which would otherwise return at once.
  closing_ = false;
  sink_->Publish(state::LinkOpened(found, kIdentity));
  (void)DltStart();  // reports on the console itself
  if (auto started = StartThread(watchdog_, [this](std::stop_token st) { watchdog(st); });
      !started) {
    // An open link nobody watches would never notice a vanished device: close it again.
    console::Line("the watchdog did not start: " + started.error().Message());
    (void)stopLocked("watchdog did not start");
    return Unexpected(started.error());
  }
  return Ok();
}

// Reads the version over the management session with the device-check timeout; only the exact
// identity passes. Both port probing and the watchdog use it.
Result<void> AmpInterfaceTemplate::DeviceCheck() {
  if (!sx_->IsStart()) return Unexpected(Error("Amp is close"));
  // The session is built and opened here on first use.
  auto sesn = GetSesn();
  nmp::VersionReadCmd cmd;
  cmd.SetTxOptions({timing_.deviceCheckTimeout, 1});
  if (!sesn) return Unexpected(sesn.error());
  auto r = cmd.Run(**sesn);
  if (!r) return Unexpected(r.error());
  const std::string& version = r->Rsp.Version;
  console::Printf("version {}\r\n", version);
  if (version != kIdentity) return Unexpected(Error("No find Device"));
  return Ok();
}

Result<serial::SerialXport*> AmpInterfaceTemplate::GetXport() {
  if (sx_) return sx_.get();
  // Intended: a missing transport is made for the next caller, but this call still
  // reports it missing (it has no port yet, so nothing could use it now).
  sx_ = std::make_unique<serial::SerialXport>(serial::XportCfg{}, timing_.xport);
  return Unexpected(Error("Can't find Xport"));
}

// Returns the cached session if there is one. Otherwise it builds an NMP session on the transport
// and opens it, all under mu_, so concurrent callers share one session.
Result<std::shared_ptr<nmp::Sesn>> AmpInterfaceTemplate::GetSesn() {
  std::lock_guard lk(mu_);
  if (ss_) return ss_;
  auto xport = GetXport();
  if (!xport) return Unexpected(xport.error());
  ss_ = (*xport)->BuildSesn({nmp::MgmtProto::kNmp});
  if (auto opened = ss_->Open(); !opened) return Unexpected(nmp::ChildNewtError(opened.error()));
  return ss_;
}

Result<void> AmpInterfaceTemplate::Stop(std::string_view reason) {
  std::lock_guard life(lifecycleMu_);
  return stopLocked(reason);
}

// The caller holds lifecycleMu_. The watchdog is only asked to stop, not joined, because the
// watchdog itself calls this. Both sessions are taken out under mu_ and closed outside it, then
// the transport is stopped. Close errors are only printed, so the link always ends closed and
// LinkClosed is always published.
Result<void> AmpInterfaceTemplate::stopLocked(std::string_view reason) {
  if (closing_) return Ok();
  watchdog_.request_stop();
  std::shared_ptr<nmp::Sesn> dlt, mgmt;
  {
    std::lock_guard lk(mu_);
    dlt = std::exchange(sdlt_, nullptr);
    mgmt = std::exchange(ss_, nullptr);
  }
  if (dlt) {
    if (auto r = dlt->Close(); !r)
      console::Line("AmpInterfaceTemplate sdlt stop err:  " + r.error().Message());
  }
  if (mgmt) {
    if (auto r = mgmt->Close(); !r)
      console::Line("AmpInterfaceTemplate ss stop err:  " + r.error().Message());
  }
  if (auto r = sx_->Stop(); !r)
    console::Line("AmpInterfaceTemplate sx stop err:  " + r.error().Message());
  closing_ = true;
  sink_->Publish(state::LinkClosed(std::string(reason)));
  return Ok();
}

// Only a started thread is joined; once joined it is no longer joinable, so a second call does
// nothing.
void AmpInterfaceTemplate::stopWatchdog() {
  if (watchdog_.joinable()) {
    watchdog_.request_stop();
    watchdog_.join();
  }
}

// Checks the open link every watchdogPeriod; after a failure again every watchdogRetry;
// the third failure in a row closes the link.
void AmpInterfaceTemplate::watchdog(std::stop_token stop) {
  NameThisThread("watchdog");
  const state::CauseScope cause("watchdog");
  int failures = 0;
  for (;;) {
    if (closing_ || stop.stop_requested()) return;
    // failures reaches 3 only after three misses in a row; the close happens at the top of the
    // next turn, after the closing and stop checks.
    if (failures > 2) {
      // Stop waits for the lifecycle lock; a new AutoConnect holding it stops and joins
      // us, so the wait gives up on that stop request.
      if (!lifecycleMu_.lock(stop)) return;
      std::lock_guard life(lifecycleMu_, std::adopt_lock);
      (void)stopLocked("watchdog");
      return;
    }
    // With failures at 0 this sleeps watchdogPeriod, and after a miss watchdogRetry. A stop during
    // the sleep ends the thread without another check.
    if (!SleepFor(stop, failures == 0 ? timing_.watchdogPeriod : timing_.watchdogRetry)) return;
    if (auto r = DeviceCheck(); r) {
      // A success after misses publishes a count of zero once, so observers see the recovery.
      if (failures > 0) sink_->Publish(state::WatchdogMisses(0));
      failures = 0;
    } else {
      console::Line(fmt::format("Device check error times: {}", failures));
      ++failures;
      sink_->Publish(state::WatchdogMisses(failures));
    }
  }
}

Result<void> AmpInterfaceTemplate::AmpTuningBiquadSend(std::int32_t channel, std::int32_t ibiquad,
                                                       const Biquad& b) {
  // Channels from 32 up are refused before anything is logged or stored.
  if (channel >= 32) return Unexpected(Error("the channel over the range"));
  logger_->Infof("AmpTuningBiquadSend {}\r\n", BiquadValuesText(b));
  // Only the channel bound above is reported; a store the cache refuses still succeeds.
  (void)cache_->BiquadSet(channel, ibiquad, b);
  return Ok();
}

Result<void> AmpInterfaceTemplate::AmpTuningBiquadsSend(std::int32_t channel, const Biquads& bs) {
  console::Printf("Biquads send {}, {}", channel, BiquadsText(bs));
  (void)cache_->BiquadsSet(channel, bs);  // a refused store still succeeds, as for one biquad
  return Ok();
}

// Sends one command line, with CRLF appended, to the console command server and waits for its
// result. If nothing is received, a default-constructed result is judged by its Status like any
// other.
Result<void> AmpInterfaceTemplate::AmpTuningFlashCmd(const std::string& command) {
  CommunicationCmdReqTemplate req{"", "", "cmd", command + "\r\n"};
  const std::string reqText = CmdReqText(req);
  std::optional<CommunicationCmdResTemplate> res;
  {
    // Results carry nothing that names their request: one caller at a time sends and
    // takes its result, so concurrent callers never swap answers.
    std::lock_guard lk(consoleCmdMu_);
    if (!CmdReqChan.send(std::move(req))) return Unexpected(Error("Send Fail"));
    res = CmdResChan.recv();
  }
  const CommunicationCmdResTemplate result = res.value_or(CommunicationCmdResTemplate{});
  logger_->Infof("Send the Amp Flash {} {}", reqText, CmdResText(result));
  if (!result.Status) return Unexpected(Error("Send Fail"));
  return Ok();
}

Result<void> AmpInterfaceTemplate::MqttLoad() { return mqtt_.MqttLoad(); }

void AmpInterfaceTemplate::MqttLog(std::string_view text) { mqtt_.MqttLog(text); }

// Creates the forwarder on first use and starts its TCP side; later calls reuse the same
// forwarder.
Result<void> AmpInterfaceTemplate::TCPStart() {
  if (!dlt_) dlt_ = std::make_unique<DltForwarder>(*this, timing_.dlt);
  return dlt_->TCPStart();
}

// Refused while the link is closed; otherwise dlt_ already exists from ConnectConfig's TCPStart.
Result<void> AmpInterfaceTemplate::DltStart() {
  if (closing_) return Unexpected(Error("Device is close"));
  return dlt_->DltStart();
}

void AmpInterfaceTemplate::SetDltSesn(std::shared_ptr<nmp::Sesn> s) {
  std::lock_guard lk(mu_);
  sdlt_ = std::move(s);
}

std::shared_ptr<nmp::Sesn> AmpInterfaceTemplate::DltSesn() {
  std::lock_guard lk(mu_);
  return sdlt_;
}

// Reports false, instead of dereferencing null, when no transport exists.
bool AmpInterfaceTemplate::XportIsStart() { return sx_ && sx_->IsStart(); }

Result<std::vector<std::string>> AmpInterfaceTemplate::XportPortList() {
  return sx_->GetPortList();
}

void AmpInterfaceTemplate::SetDevPath(const std::string& path) { sx_->SetPort(path); }

std::string AmpInterfaceTemplate::DevPath() { return sx_->GetPort(); }

std::string AmpInterfaceTemplate::CachePort() const {
  std::lock_guard lk(mu_);
  return cachePort_;
}

}  // namespace kelp::link
