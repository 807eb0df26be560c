#pragma once

// Runs one request/response exchange for a session: registers a listener for the
// request's sequence number, hands the encoded request to the session's transmit
// function and waits, with a time-out, for the response the dispatcher delivers.
// One per open session, with a dispatcher of its own. Thread-safe.

#include <cstddef>
#include <functional>
#include <memory>

#include "core/bytes.h"
#include "core/result.h"
#include "nmp/call_site.h"
#include "nmp/dispatcher.h"
#include "nmp/nmp_msgs.h"
#include "nmp/sesn.h"

namespace kelp::nmp {

// Transmits one piece of a message.
using TxFn = std::function<Result<void>(ByteView)>;

class Transceiver {
 public:
  explicit Transceiver(MgmtProto p, int logDepth = 5)
      : proto(p), nd(std::make_unique<Dispatcher>(logDepth)) {}

  MgmtProto Proto() const { return proto; }
  Dispatcher& Nd() { return *nd; }

  // Hands a received packet to the dispatcher.
  void DispatchNmpRsp(ByteView pkt) { nd->Dispatch(pkt); }
  Result<Bytes> ProcessDlt(ByteView pkt) { return nd->ProcessDltReq(pkt); }
  Result<void> TxDlt(const TxFn& txCb, ByteView data) { return txCb(data); }

  // Encodes `msg` (setting msg.Hdr.Len), refuses it with "Request too bit" when longer
  // than `mtu`, transmits it and waits up to `timeout`: the response, the transmit
  // error, or RspTimeoutError "NMP Timeout".
  Result<NmpRsp> TxRxMgmt(const TxFn& txCb, NmpMsg& msg, std::size_t mtu, Duration timeout,
                          CallSite where = {});

 private:
  const MgmtProto proto;
  const std::unique_ptr<Dispatcher> nd;
};

}  // namespace kelp::nmp
