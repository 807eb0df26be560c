/*
 * Performs one request/response exchange. A listener for the request's sequence number is
 * registered before anything is sent. The encoded request is then passed to the transmit callback.
 * The caller blocks until the dispatcher hands over a response or an error, or until the deadline
 * passes.
 */
#include "nmp/transceiver.h"

#include <algorithm>
#include <chrono>

#include "core/console.h"
#include "nmp/nmp_codec.h"
#include "nmp/nmp_errors.h"

namespace kelp::nmp {

Result<NmpRsp> Transceiver::TxRxMgmt(const TxFn& txCb, NmpMsg& msg, std::size_t mtu,
                                     Duration timeout, CallSite where) {
  const std::uint8_t seq = msg.Hdr.Seq;
  where = ExchangeOrigin::Or(where);
  // Registering before transmitting means a response dispatched while txCb is still running is
  // caught; if registering fails, nothing is sent.
  auto listener = nd->AddListener(seq, where);
  if (!listener) return listener.error();
  struct Remove {
    Dispatcher& nd;
    std::uint8_t seq;
    CallSite where;
    // Runs on every return below, so the sequence number is released after success, size refusal,
    // transmit error or time-out alike.
    ~Remove() { nd.RemoveListener(seq, where); }
  } remove{*nd, seq, where};

  auto bytes = EncodeNmpPlain(msg);
  if (!bytes) return bytes.error();
  if (bytes->size() > mtu) return Error("Request too bit");

  // After the size check there is exactly one piece; the loop keeps the cut explicit.
  for (std::size_t off = 0; off < bytes->size(); off += mtu) {
    const std::size_t n = std::min(mtu, bytes->size() - off);
    if (auto r = txCb(ByteView(*bytes).subspan(off, n)); !r) {
      console::Printf("txCb err {}", r.error().Message());
      return r.error();
    }
  }

  // The deadline is fixed only after transmission, so time spent in txCb does not count against
  // `timeout`. An outcome holding neither a response nor an error is treated as the time-out.
  auto outcome = (*listener)->Wait(std::chrono::steady_clock::now() + timeout);
  if (auto* rsp = std::get_if<NmpRsp>(&outcome)) return std::move(*rsp);
  if (auto* err = std::get_if<Error>(&outcome)) {
    console::Printf("Wait for NMP response err {}", err->Message());
    return *err;
  }
  console::Write("NMP Timeout");
  return RspTimeoutError("NMP Timeout");
}

}  // namespace kelp::nmp
