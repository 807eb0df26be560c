/*
 * Implements the TCP log session on top of TcpListener and ClientManager. Open starts a listener
 * and keeps its client manager, and that manager pointer alone marks the session as open. TxDlt
 * passes each block to the manager's WriteToTcpAll. Close disconnects the clients and drops the
 * manager, but the listeners stay in the list until the destructor stops them. One mutex guards
 * the list and the pointer; Close, TxDlt and the destructor take what they need under it and act
 * after releasing it.
 */
#include "tcplog/tcp_sesn.h"

#include <utility>

#include "nmp/nmp_errors.h"

namespace kelp::tcplog {

TcpSesn::TcpSesn(TcpLogCfg c) : cfg(c) {}

// The listeners are moved out under the lock and stopped only after it is released, so Stop
// joining an I/O thread never runs while mu is held.
TcpSesn::~TcpSesn() {
  std::vector<std::unique_ptr<TcpListener>> all;
  {
    std::lock_guard lk(mu);
    all = std::move(listeners);
    clm.reset();
  }
  for (auto& l : all) l->Stop();
}

Result<void> TcpSesn::Open() {
  std::lock_guard lk(mu);
  // The manager pointer doubles as the open flag, so a second Open fails here while the first
  // listener still runs.
  if (clm) return nmp::SesnAlreadyOpenError("Attempt to open an already-open TCP session");
  auto l = TcpListener::Listen(cfg);
  if (!l) return l.error();
  clm = (*l)->Manager();
  listeners.push_back(std::move(*l));
  return Ok();
}

Result<void> TcpSesn::Close() {
  std::shared_ptr<ClientManager> m;
  {
    std::lock_guard lk(mu);
    if (!clm) return nmp::SesnClosedError("Attempt to close an unopened UDP session");
    // exchange clears the open flag and hands over the manager in one step; CloseAll then runs
    // without mu held.
    m = std::exchange(clm, nullptr);
  }
  m->CloseAll();
  return Ok();
}

bool TcpSesn::IsOpen() {
  std::lock_guard lk(mu);
  return clm != nullptr;
}

Result<nmp::AcceptedSesn> TcpSesn::RxAccept() { return nmp::AcceptedSesn{}; }

Result<Bytes> TcpSesn::RxCoap() { return Bytes{}; }

Result<Bytes> TcpSesn::RxDlt() { return Bytes{}; }

void TcpSesn::RxDltSesn() {}

Result<void> TcpSesn::TxDlt(ByteView data) {
  std::shared_ptr<ClientManager> m;
  {
    std::lock_guard lk(mu);
    // Copying the shared pointer keeps the manager alive through the write even if Close clears
    // clm meanwhile, and the write runs without mu.
    m = clm;
  }
  if (!m) return nmp::SesnClosedError("Attempt to transmit over closed TCP session");
  return m->WriteToTcpAll(data);
}

// Refused on every call; nothing is sent.
Result<nmp::NmpRsp> TcpSesn::TxRxMgmt(nmp::NmpMsg&, nmp::Duration) {
  return Error("Invalid operation");
}

Result<void> TcpSesn::TxRxMgmtAsync(nmp::NmpMsg&, nmp::Duration, Chan<nmp::NmpRsp>&,
                                    Chan<Error>& errQ) {
  // The async form reports the refusal through errQ and itself returns Ok.
  errQ.send(Error("Invalid operation"));
  return Ok();
}

std::uint16_t TcpSesn::Port() {
  std::lock_guard lk(mu);
  // back() is the listener of the latest successful Open, since a failed Open pushes nothing.
  return listeners.empty() ? 0 : listeners.back()->Port();
}

}  // namespace kelp::tcplog
