#pragma once

// The session abstraction every transport offers to the management protocol, and the
// retrying send that transactions use. A session is shared by the threads that run
// transactions on it; implementations are thread-safe.

#include <chrono>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/chan.h"
#include "core/result.h"
#include "nmp/nmp_msgs.h"

namespace kelp::nmp {

using Duration = std::chrono::steady_clock::duration;

// The protocol a session speaks.
enum class MgmtProto : int {
  kNmp = 0,         // request/response: received packets are NMP responses
  kOmp = 1,         // named only: received packets are dropped
  kCoapServer = 2,  // device log: received packets are read one by one with RxDlt
};

// "nmp", "omp", "coapserver"; empty for any other value.
std::string String(MgmtProto p);

struct SesnCfg {
  nmp::MgmtProto MgmtProto = nmp::MgmtProto::kNmp;
};

// How a transaction sends: time-out per attempt, and attempts (0 and 1 both mean one).
struct TxOptions {
  Duration Timeout = std::chrono::milliseconds(500);
  int Attempts = 1;
};

class Sesn;

// What RxAccept yields.
struct AcceptedSesn {
  std::shared_ptr<Sesn> sesn;
  SesnCfg cfg;
};

class Sesn {
 public:
  virtual ~Sesn() = default;

  virtual Result<void> Close() = 0;
  virtual bool IsOpen() = 0;
  virtual Result<void> Open() = 0;
  // Waits for a session offered by the peer.
  virtual Result<AcceptedSesn> RxAccept() = 0;
  // Receives one CoAP message.
  virtual Result<Bytes> RxCoap() = 0;
  // Receives one device-log record.
  virtual Result<Bytes> RxDlt() = 0;
  // Makes this session the receiver of device-log packets.
  virtual void RxDltSesn() = 0;
  // Sends device-log bytes onwards.
  virtual Result<void> TxDlt(ByteView data) = 0;
  // Sends one request and waits up to `timeout` for its response. Stores the body length
  // into msg.Hdr.Len.
  virtual Result<NmpRsp> TxRxMgmt(NmpMsg& msg, Duration timeout) = 0;
  // The same exchange; its response or error is put on the given queue. Returns success.
  virtual Result<void> TxRxMgmtAsync(NmpMsg& msg, Duration timeout, Chan<NmpRsp>& rspQ,
                                     Chan<Error>& errQ) = 0;
};

// Sends `msg` on `s`, trying again with the same message (same sequence number) after a
// response time-out until opts.Attempts attempts were made. Other errors end at once.
Result<NmpRsp> TxRxMgmt(Sesn& s, NmpMsg& msg, const TxOptions& opts);

}  // namespace kelp::nmp
