#include "serial/serial_sesn.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/thread_name.h"
#include "nmp/nmp_errors.h"
#include "serial/serial_xport.h"

namespace kelp::serial {
namespace {

constexpr int kDispatcherLogDepth = 5;
constexpr const char* kListenClosed = "Attempt to listen for data from closed connection";

}  // namespace

SerialSesn::SerialSesn(SerialXport& x, nmp::SesnCfg c, nmp::Duration t)
    : sx(x), cfg(c), dltTimeout(t) {}

SerialSesn::~SerialSesn() {
  if (IsOpen()) (void)Close();
}

std::string SerialSesn::Describe(const SerialSesn* s) {
  if (s == nullptr) return "<nil>";
  return fmt::format("&{{MgmtProto:{} sesn:{}}}", nmp::String(s->cfg.MgmtProto), fmt::ptr(s));
}

Result<void> SerialSesn::Open() {
  std::lock_guard life(lifeMu);
  OpenState st;
  {
    std::lock_guard lk(mu);
    if (isOpen) return nmp::SesnAlreadyOpenError("Attempt to open an already-open serial session");
    st.txvr = std::make_shared<nmp::Transceiver>(cfg.MgmtProto, kDispatcherLogDepth);
    st.msgChan = std::make_shared<Chan<Bytes>>(kMsgQueueDepth);
    st.stopChan = std::make_shared<Chan<int>>(0);
    state = st;
    isOpen = true;
  }
  if (cfg.MgmtProto != nmp::MgmtProto::kCoapServer) {
    const bool dispatch = cfg.MgmtProto == nmp::MgmtProto::kNmp;
    dispatchTask = std::jthread([st, dispatch](std::stop_token stop) {
      NameThisThread("nmp-dispatch");
      while (auto pkt = st.msgChan->recv()) {
        if (stop.stop_requested()) return;  // packets left at Close are discarded
        if (dispatch) st.txvr->DispatchNmpRsp(*pkt);
      }
    });
  }
  return Ok();
}

Result<void> SerialSesn::Close() {
  std::lock_guard life(lifeMu);
  {
    std::lock_guard lk(mu);
    if (!isOpen) return nmp::SesnClosedError("Attempt to close an unopened serial session");
    isOpen = false;
    dispatchTask.request_stop();
    state.stopChan->close();
    // Closing the packet queue also frees the transport's read thread if it waits on a
    // full queue here while holding the transport lock, which the next step needs.
    state.msgChan->close();
    sx.clearSlotsOf(this);
  }
  if (dispatchTask.joinable()) dispatchTask.join();
  {
    std::unique_lock lk(taskMu);
    tasksDone.wait(lk, [&] { return tasks == 0; });
  }
  std::lock_guard lk(mu);
  state = OpenState{};
  return Ok();
}

bool SerialSesn::IsOpen() {
  std::lock_guard lk(mu);
  return isOpen;
}

Result<SerialSesn::OpenState> SerialSesn::current(const char* closedText) {
  std::lock_guard lk(mu);
  if (!isOpen) return nmp::SesnClosedError(closedText);
  return state;
}

void SerialSesn::enterTask() {
  std::lock_guard lk(taskMu);
  ++tasks;
}

void SerialSesn::leaveTask() {
  std::lock_guard lk(taskMu);
  if (--tasks == 0) tasksDone.notify_all();
}

std::size_t SerialSesn::Queued() {
  std::lock_guard lk(mu);
  return isOpen ? state.msgChan->size() : 0;
}

int SerialSesn::Waiting() {
  std::lock_guard lk(taskMu);
  return tasks;
}

std::size_t SerialSesn::MtuOut() {
  const int mtu = sx.Cfg().Mtu;
  return mtu > 0 ? static_cast<std::size_t>(mtu) * 3 / 4 : 0;
}

bool SerialSesn::stillCurrent(const PacketChan& ch) {
  std::lock_guard lk(mu);
  return isOpen && state.msgChan == ch;
}

Result<nmp::NmpRsp> SerialSesn::TxRxMgmt(nmp::NmpMsg& msg, nmp::Duration timeout) {
  constexpr const char* kClosed = "Attempt to transmit over closed serial session";
  auto st = current(kClosed);
  if (!st) return st.error();
  if (auto r = sx.setRspSesn(this, st->msgChan); !r) return r.error();
  // Every way out gives the claim back, also while the transport stops.
  struct Release {
    SerialXport& sx;
    const SerialSesn* s;
    const PacketChan& ch;
    ~Release() { sx.releaseSlot(SerialXport::SlotKind::kRsp, s, ch); }
  } release{sx, this, st->msgChan};
  // A Close that ran between the open check and the claim has already emptied the
  // slots; the claim made after it is given back here instead of outliving the session.
  if (!stillCurrent(st->msgChan)) return nmp::SesnClosedError(kClosed);
  return st->txvr->TxRxMgmt([this](ByteView b) { return sx.Tx(b); }, msg, MtuOut(), timeout);
}

Result<void> SerialSesn::TxRxMgmtAsync(nmp::NmpMsg& msg, nmp::Duration timeout,
                                       Chan<nmp::NmpRsp>& rspQ, Chan<Error>& errQ) {
  auto r = TxRxMgmt(msg, timeout);
  if (r) {
    rspQ.send(std::move(*r));
  } else {
    errQ.send(r.error());
  }
  return Ok();
}

Result<nmp::AcceptedSesn> SerialSesn::RxAccept() {
  auto st = current(kListenClosed);
  if (!st) return st.error();
  if (auto r = sx.setAcceptSesn(this, st->msgChan); !r) return r.error();
  if (!stillCurrent(st->msgChan)) {  // closed meanwhile: see TxRxMgmt
    sx.releaseSlot(SerialXport::SlotKind::kAccept, this, st->msgChan);
    return nmp::SesnClosedError(kListenClosed);
  }
  enterTask();
  // Nothing offers sessions to accept; the wait ends when the session closes.
  (void)st->stopChan->recv();
  leaveTask();
  return Error("Session closed");
}

Result<Bytes> SerialSesn::RxCoap() {
  console::Line("RxCoap:===========");
  auto st = current(kListenClosed);
  if (!st) return st.error();
  if (cfg.MgmtProto != nmp::MgmtProto::kCoapServer) {
    return Error(fmt::format("Invalid operation for {}", nmp::String(cfg.MgmtProto)));
  }
  return Error("Invalid operation");
}

void SerialSesn::RxDltSesn() {
  // Only an open session has a queue to register; a refusal ("Transport closed",
  // "Transport busy") leaves the session unregistered.
  auto st = current(kListenClosed);
  if (!st || !sx.setDltSesn(this, st->msgChan)) return;
  // Closed meanwhile: see TxRxMgmt.
  if (!stillCurrent(st->msgChan)) sx.releaseSlot(SerialXport::SlotKind::kDlt, this, st->msgChan);
}

Result<Bytes> SerialSesn::RxDlt() {
  auto st = current(kListenClosed);
  if (!st) return st.error();
  if (cfg.MgmtProto != nmp::MgmtProto::kCoapServer) {
    return Error(fmt::format("Invalid operation for {}", nmp::String(cfg.MgmtProto)));
  }
  if (!sx.isDltSesn(this)) return Error("Invalid operation");
  enterTask();
  auto pkt = st->msgChan->recv_for(dltTimeout);
  const bool closed = st->msgChan->closed();
  leaveTask();
  if (closed) return Error("Session closed");
  if (!pkt) return nmp::RspTimeoutError("RxCoap() timed out");
  // A packet too short for a header carries no payload; that is not an error here.
  return st->txvr->ProcessDlt(*pkt).value_or(Bytes{});
}

Result<void> SerialSesn::TxDlt(ByteView) { return Ok(); }

}  // namespace kelp::serial
