/*
 * Names each management protocol and wraps a session's single exchange in a loop that retries only
 * on response time-outs.
 */
#include "nmp/sesn.h"

#include "nmp/nmp_errors.h"

namespace kelp::nmp {

std::string String(MgmtProto p) {
  switch (p) {
    case MgmtProto::kNmp:
      return "nmp";
    case MgmtProto::kOmp:
      return "omp";
    case MgmtProto::kCoapServer:
      return "coapserver";
  }
  return "";
}

Result<NmpRsp> TxRxMgmt(Sesn& s, NmpMsg& msg, const TxOptions& opts) {
  for (int attempt = 1;; ++attempt) {
    auto rsp = s.TxRxMgmt(msg, opts.Timeout);
    // Attempt starts at 1, so Attempts of 0 or 1 both allow exactly one try.
    if (rsp || !IsRspTimeout(rsp.error()) || attempt >= opts.Attempts) return rsp;
  }
}

}  // namespace kelp::nmp
