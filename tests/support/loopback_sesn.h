#pragma once

// Test helper: a session without a wire. Each request goes to a device function on the
// sending thread; the encoded responses it returns are dispatched from a separate
// thread through a real Transceiver, as a transport's read task would deliver them.

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/chan.h"
#include "nmp/nmp_codec.h"
#include "nmp/sesn.h"
#include "nmp/transceiver.h"

namespace kelp::nmp::testing {

// The encoded message of a response record answering `req`.
template <typename Rsp>
Bytes Answer(const NmpHdr& req, Rsp rsp) {
  rsp.SetHdr(RspHdrFor(req));
  NmpMsg m = rsp.Msg();
  return EncodeNmpPlain(m).value();
}

class LoopbackSesn : public Sesn {
 public:
  using Device = std::function<std::vector<Bytes>(const NmpReq&)>;

  explicit LoopbackSesn(Device d, std::size_t m = 384) : device(std::move(d)), mtu(m) {
    dispatchTask = std::jthread([this] {
      while (auto pkt = rx.recv()) txvr.DispatchNmpRsp(*pkt);
    });
  }
  ~LoopbackSesn() override {
    rx.close();
    dispatchTask.join();
  }

  // Every request received, in order.
  std::vector<NmpReq> Requests() {
    std::lock_guard lk(mu);
    return requests;
  }

  Result<NmpRsp> TxRxMgmt(NmpMsg& msg, Duration timeout) override {
    return txvr.TxRxMgmt([this](ByteView b) { return deliver(b); }, msg, mtu, timeout);
  }

  Result<void> Close() override { return Ok(); }
  bool IsOpen() override { return true; }
  Result<void> Open() override { return Ok(); }
  Result<AcceptedSesn> RxAccept() override { return Error("Invalid operation"); }
  Result<Bytes> RxCoap() override { return Error("Invalid operation"); }
  Result<Bytes> RxDlt() override { return Error("Invalid operation"); }
  void RxDltSesn() override {}
  Result<void> TxDlt(ByteView) override { return Ok(); }
  Result<void> TxRxMgmtAsync(NmpMsg& msg, Duration timeout, Chan<NmpRsp>& rspQ,
                             Chan<Error>& errQ) override {
    auto r = TxRxMgmt(msg, timeout);
    if (r) {
      rspQ.send(std::move(*r));
    } else {
      errQ.send(r.error());
    }
    return Ok();
  }

 private:
  Result<void> deliver(ByteView b) {
    auto req = DecodeReq(b);
    if (!req || !req->has_value()) return Error("loopback: not a request");
    {
      std::lock_guard lk(mu);
      requests.push_back(**req);
    }
    for (auto& out : device(**req)) rx.send(std::move(out));
    return Ok();
  }

  Device device;
  const std::size_t mtu;
  Transceiver txvr{MgmtProto::kNmp};
  Chan<Bytes> rx{16};
  std::mutex mu;
  std::vector<NmpReq> requests;  // guarded by mu
  std::jthread dispatchTask;
};

}  // namespace kelp::nmp::testing
