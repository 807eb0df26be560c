/*
 * Turns management requests into the amplifier's responses. The byte-level Answer decodes the
 * header, drops anything that is not a read or write request, answers unknown commands with a
 * hand-built rc map and undecodable bodies with a zero-valued failure, and passes everything else
 * to the record-level Answer. That overload first checks for a forced result code, then dispatches
 * on the request type to the device model, and finally stamps the header from RspHdrFor. Because
 * of that last step, responses from every path carry the request's group, id and sequence.
 */
#include "request_handlers.h"

#include <climits>
#include <utility>

#include "nmp/cbor.h"

namespace kelp::ampsim {

namespace {

using namespace kelp::nmp;

// Merges the per-request lambdas into one visitor for std::visit; the deduction guide below lets
// Overloaded{...} be written without template arguments.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The response to `reqHdr` holding zero values and `rc`.
NmpRsp failure(const NmpHdr& reqHdr, std::int64_t rc) {
  // Precondition: the command is known, because the record NewRsp returns is dereferenced without
  // a check.
  NmpRsp rsp = *NewRsp(OgiOf(RspHdrFor(reqHdr)));
  SetHdr(rsp, RspHdrFor(reqHdr));
  // Every response type has Rc; only types that also have a Data field get it cleared, and the
  // requires check picks this at compile time.
  std::visit(
      [rc](auto& r) {
        r.Rc = rc;
        if constexpr (requires { r.Data; }) r.Data = Bytes{};  // empty, not absent
      },
      rsp);
  return rsp;
}

// {"rc": rc} as a whole message, for requests that have no typed response.
Bytes bareRcMessage(const NmpHdr& reqHdr, std::int64_t rc) {
  // Built by hand because an unknown command has no response record to encode.
  CborWriter w;
  w.MapHead(1);
  w.Text("rc");
  w.Int(rc);
  const Bytes body = w.Take();
  NmpHdr h = RspHdrFor(reqHdr);
  // Len counts only the body; the header bytes are not included.
  h.Len = static_cast<std::uint16_t>(body.size());
  Bytes out = h.Bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

NmpRsp RequestHandlers::Answer(const NmpReq& req, Clock::time_point now) {
  const NmpHdr& reqHdr = HdrOf(req);
  // A forced code returns before the device model is touched, so the request changes nothing on
  // the device.
  if (auto rc = faults.ForcedRc(reqHdr.Group, reqHdr.Id)) return failure(reqHdr, *rc);
  DeviceModel& d = dev;
  NmpRsp rsp =
      std::visit(Overloaded{
                     [&](const VersionReadReq&) -> NmpRsp {
                       VersionReadRsp r;
                       r.Version = d.Identity();
                       return r;
                     },
                     [&](const SmsInfoReadReq&) -> NmpRsp {
                       const DeviceInfo info = d.Info();
                       SmsInfoReadRsp r;
                       r.Name = info.name;
                       r.SwVersion = info.swVersion;
                       r.SwCrc = info.swCrc;
                       r.HwVersion = info.hwVersion;
                       return r;
                     },
                     [&](const ImageSessionWriteReq& q) -> NmpRsp {
                       ImageSessionWriteRsp r;
                       // The stuck-session fault is read at call time, so a fault Update takes
                       // effect from the next request.
                       r.Rc = d.SessionWrite(q.Session, faults.Get().stuckSession, now);
                       return r;
                     },
                     [&](const ImageSessionReadReq&) -> NmpRsp {
                       ImageSessionReadRsp r;
                       r.Session = d.Session();
                       return r;
                     },
                     [&](const ImageEraseWriteReq& q) -> NmpRsp {
                       ImageEraseWriteRsp r;
                       r.Rc = d.FlashErase(q.Address, q.Len);
                       return r;
                     },
                     [&](const ImageDataWriteReq& q) -> NmpRsp {
                       ImageDataWriteRsp r;
                       // A data write with no data field is rejected with kRcInvalid before it
                       // reaches the device model.
                       r.Rc = q.Data ? d.FlashWrite(q.Address, q.Len, q.Off, *q.Data) : kRcInvalid;
                       return r;
                     },
                     [&](const ImageDataReadReq& q) -> NmpRsp {
                       ImageDataReadRsp r;
                       auto [rc, data] = d.FlashRead(q.Address, q.Len, q.Off);
                       r.Rc = rc;
                       r.Data = std::move(data);
                       return r;
                     },
                     [&](const ImageActiveWriteReq& q) -> NmpRsp {
                       ImageActiveWriteRsp r;
                       r.Rc = d.Activate(q.Address, q.Len, q.Crc);
                       return r;
                     },
                     [&](const LogShowReq& q) -> NmpRsp {
                       LogShowRsp r;
                       r.Rc = q.Data ? d.ParamWrite(q.Module, q.Channel, *q.Data) : kRcInvalid;
                       // The device echoes the parameter bytes it took over.
                       r.Data = Bytes{};
                       if (r.Rc == kRcOk) r.Data = q.Data;
                       return r;
                     },
                     [&](const TuneWriteReq& q) -> NmpRsp {
                       TuneWriteRsp r;
                       const bool opOk = q.Op >= 0 && q.Op <= 2;  // middle, single or last piece
                       r.Rc = q.Data && opOk ? d.TuneWrite(q.Address, q.Len, *q.Data) : kRcInvalid;
                       return r;
                     },
                     [&](const TuneReadReq& q) -> NmpRsp {
                       auto piece = d.TuneRead(q.Address, q.Len);
                       TuneReadRsp r;
                       r.Rc = piece.rc;
                       // Len is taken from the bytes actually returned, not copied from the
                       // request's Len.
                       r.Len = static_cast<std::uint32_t>(piece.data.size());
                       r.Max = piece.max;
                       r.Data = std::move(piece.data);
                       return r;
                     },
                     [&](const TuneInfoReadReq&) -> NmpRsp {
                       TuneInfoReadRsp r;
                       // Channel and biquad counts are fixed; only the EQ size comes from the
                       // device model.
                       r.Input = 16;
                       r.Output = 12;
                       r.Biquad = 38;
                       r.EQSize = static_cast<std::int32_t>(d.TuneSize());
                       return r;
                     },
                     [&](const TuneModeWriteReq& q) -> NmpRsp {
                       TuneModeWriteRsp r;
                       r.Rc = d.PresetAction(q.Type, q.Preset, q.Name);
                       return r;
                     },
                     [&](const TuneModeReadReq& q) -> NmpRsp {
                       auto p = d.PresetRead(q.Preset);
                       TuneModeReadRsp r;
                       r.Rc = p.rc;
                       r.Name = std::move(p.name);
                       r.Crc = p.crc;
                       return r;
                     },
                     [&](const TuneLogWriteReq& q) -> NmpRsp {
                       d.SetLogLevel(q.Level);
                       return TuneLogWriteRsp{};
                     },
                     [&](const TuneCliperReadReq&) -> NmpRsp {
                       TuneCliperReadRsp r;
                       r.Cliper = d.Cliper();
                       return r;
                     },
                 },
                 req);
  // Set after dispatch so no handler has to fill in a header itself.
  SetHdr(rsp, RspHdrFor(reqHdr));
  return rsp;
}

Bytes RequestHandlers::Answer(ByteView request, Clock::time_point now) {
  auto hdr = DecodeNmpHdr(request);
  // A response sent back to the device, or a message too short for a header, gets no answer at
  // all.
  if (!hdr || (hdr->Op != kNmpOpRead && hdr->Op != kNmpOpWrite)) return {};
  // Checked before the body is decoded, so an unknown command gets the bare rc map even though no
  // response type exists for it.
  if (!NewReq(OgiOf(*hdr))) return bareRcMessage(*hdr, kRcNotSupported);
  auto req = DecodeReq(request);
  // A failed decode and an empty decode result are both answered with a zero-valued kRcInvalid
  // response.
  NmpRsp rsp = req && *req ? Answer(**req, now) : failure(*hdr, kRcInvalid);
  NmpMsg msg = Msg(rsp);
  auto wire = EncodeNmpPlain(msg);
  // If encoding fails, nothing is sent.
  return wire ? *wire : Bytes{};
}

}  // namespace kelp::ampsim
