#include "link/dlt_forwarder.h"

#include <utility>

#include "core/console.h"
#include "core/sleep.h"
#include "core/thread_name.h"
#include "core/thread_start.h"
#include "tcplog/tcp_sesn.h"

namespace kelp::link {

DltForwarder::DltForwarder(DltLink& l, DltForwarderCfg c)
    : link(l), cfg(c), msgChan(cfg.queueDepth) {}

DltForwarder::~DltForwarder() { Stop(); }

Result<void> DltForwarder::TCPStart() {
  std::lock_guard lk(lifeMu);
  if (stopped || tcp) return Ok();
  tcp = std::make_unique<tcplog::TcpSesn>(cfg.tcp);
  (void)tcp->Open();  // prints "Listen err: " itself; TxDlt then fails for every payload
  // The session outlives the thread: Stop joins it before dropping the session.
  auto started =
      StartThread(forwarder, [this, out = tcp.get()](std::stop_token st) { forward(st, *out); });
  if (!started) console::Line("the TCP forwarder did not start: " + started.error().Message());
  return Ok();
}

Result<void> DltForwarder::DltStart() {
  std::lock_guard lk(lifeMu);
  if (stopped || link.IsClosing()) return Error("Device is close");
  // The reader of the previous open period must never run beside the new one.
  stopReader();
  if (reader.joinable()) reader.join();
  serial::Xport* xport = link.Xport();
  if (!xport) return Error("Can't find Xport");
  auto sesn = xport->BuildSesn(nmp::SesnCfg{nmp::MgmtProto::kCoapServer});
  link.SetDltSesn(sesn);
  (void)sesn->Open();
  sesn->RxDltSesn();
  readerSesn = sesn;
  return StartThread(reader, [this](std::stop_token st) { readDlt(st); });
}

void DltForwarder::Stop() {
  std::unique_ptr<tcplog::TcpSesn> out;
  {
    std::lock_guard lk(lifeMu);
    if (stopped) return;
    stopped = true;
    stopReader();
    forwarder.request_stop();
    msgChan.close();  // wakes a reader waiting for room and the idle forwarder
    if (reader.joinable()) reader.join();
    if (forwarder.joinable()) forwarder.join();
    out = std::move(tcp);
  }
  out.reset();  // stops the listener and disconnects the clients
}

std::uint16_t DltForwarder::TcpPort() {
  std::lock_guard lk(lifeMu);
  return tcp ? tcp->Port() : 0;
}

void DltForwarder::forward(std::stop_token st, tcplog::TcpSesn& out) {
  NameThisThread("dlt-forward");
  while (!st.stop_requested()) {
    auto payload = msgChan.recv(st);
    if (!payload) return;
    if (auto r = out.TxDlt(*payload); !r) console::Line("the TxDLT err:  " + r.error().Message());
  }
}

void DltForwarder::readDlt(std::stop_token st) {
  NameThisThread("dlt-read");
  while (!st.stop_requested() && !link.IsClosing()) {
    auto sesn = link.DltSesn();
    if (!sesn) {
      SleepFor(st, cfg.readRetryPause);  // no session yet: pace the re-test instead of spinning
      continue;
    }
    auto payload = sesn->RxDlt();
    if (!payload) {
      console::Line("dlt rx " + payload.error().Message());
      SleepFor(st, cfg.readRetryPause);
      continue;
    }
    // Never waits for the TCP side: while this reader waited, the session's queue would
    // fill and the device log would be dropped further down, behind the serial line.
    if (!msgChan.try_send(std::move(*payload))) {
      if (msgChan.closed()) return;
      drops.Drop();
    }
  }
}

void DltForwarder::stopReader() {
  if (!reader.joinable()) return;
  reader.request_stop();
  if (readerSesn && readerSesn->IsOpen()) (void)readerSesn->Close();
  readerSesn.reset();
}

}  // namespace kelp::link
