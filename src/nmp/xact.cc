/*
 * Runs the typed management commands on a session. The shared helpers fill a request's header,
 * send it under one process-wide lock with the command's retry options, and check that the
 * response has the type the request expects. Most commands make one exchange; image upload and
 * call preset loop over many and collect every typed response.
 */
#include "nmp/xact.h"

#include <fmt/format.h>

#include <mutex>

#include "core/console.h"
#include "nmp/nmp_codec.h"

namespace kelp::nmp {
namespace {

// Serialises every management exchange of every session in the process.
std::mutex xactMu;

// The response as the type the request expects; another type is an error.
template <typename Rsp, typename Req>
Result<Rsp> expect(const Req& req, NmpRsp rsp) {
  // A matching alternative is moved out; any other becomes an error naming the op, group and id of
  // both the response and the request.
  if (auto* typed = std::get_if<Rsp>(&rsp)) return std::move(*typed);
  const NmpHdr& got = HdrOf(rsp);
  return Error(fmt::format("Unexpected NMP response op+group+id: {}, {}, {} to request {}, {}, {}",
                           got.Op, got.Group, got.Id, req.Hdr().Op, req.Hdr().Group, req.Hdr().Id));
}

// Fresh header, send, typed response.
template <typename Rsp, typename Req>
Result<Rsp> exchange(Sesn& s, Req req, const TxOptions& opts) {
  // req is a copy, so filling its header leaves the command's stored request untouched; the filled
  // header is also what expect reports on a mismatch.
  fillNmpReq(req);
  NmpMsg msg = req.Msg();
  auto rsp = txReq(s, msg, opts);
  if (!rsp) return rsp.error();
  return expect<Rsp>(req, std::move(*rsp));
}

// Res must have a member named Rsp, and the declared type of Rsp decides which response
// alternative is accepted.
template <typename Res, typename Req>
Result<Res> single(Sesn& s, const Req& req, const TxOptions& opts) {
  using Rsp = decltype(Res::Rsp);
  auto rsp = exchange<Rsp>(s, req, opts);
  if (!rsp) return rsp.error();
  Res res;
  res.Rsp = std::move(*rsp);
  return res;
}

}  // namespace

Result<NmpRsp> txReq(Sesn& s, NmpMsg& msg, const TxOptions& opts) {
  // The lock is held across every retry and wait, so exchanges from different sessions and threads
  // never overlap; one slow time-out delays every other command.
  std::lock_guard lk(xactMu);
  return TxRxMgmt(s, msg, opts);
}

Bytes TuneCallPresetResult::GetData() const {
  Bytes out;
  // Joins the Data of every stored piece in order. Pieces without Data add nothing, and no pieces
  // give an empty result.
  for (const auto& r : Rsps) {
    if (r.Data) out.insert(out.end(), r.Data->begin(), r.Data->end());
  }
  return out;
}

Result<VersionReadResult> VersionReadCmd::Run(Sesn& s, CallSite where) {
  // The origin lives until Run returns, so it spans the whole exchange below.
  const ExchangeOrigin origin(where);
  return single<VersionReadResult>(s, Request(), txOptions);
}

Result<SmsInfoReadResult> SmsInfoReadCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<SmsInfoReadResult>(s, Request(), txOptions);
}

Result<ImageSessionWriteResult> ImageSessionWriteCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<ImageSessionWriteResult>(s, Request(), txOptions);
}

Result<ImageSessionReadResult> ImageSessionReadCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<ImageSessionReadResult>(s, Request(), txOptions);
}

Result<ImageEraseWriteResult> ImageEraseWriteCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<ImageEraseWriteResult>(s, Request(), txOptions);
}

Result<ImageDataWriteResult> ImageDataWriteCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<ImageDataWriteResult>(s, Request(), txOptions);
}

Result<ImageDataReadResult> ImageDataReadCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<ImageDataReadResult>(s, Request(), txOptions);
}

Result<ImageActiveWriteResult> ImageActiveWriteCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<ImageActiveWriteResult>(s, Request(), txOptions);
}

Result<ImageUploadResult> ImageUploadCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  ImageUploadResult res;
  // Data is cut into requests of kImageUploadChunk bytes, and empty Data sends nothing and returns
  // an empty success. A size of two and a half chunks sends three requests, the last carrying the
  // half chunk.
  for (std::size_t off = 0; off < Data.size(); off += kImageUploadChunk) {
    const std::size_t n = std::min(kImageUploadChunk, Data.size() - off);
    ImageDataWriteReq r;
    r.Len = static_cast<std::uint32_t>(n);
    r.Data = Bytes(Data.begin() + static_cast<std::ptrdiff_t>(off),
                   Data.begin() + static_cast<std::ptrdiff_t>(off + n));
    // Each chunk gets its own filled header and its own retries; the first failure returns its
    // error and discards earlier responses.
    auto rsp = exchange<ImageDataWriteRsp>(s, std::move(r), txOptions);
    if (!rsp) return rsp.error();
    res.Rsps.push_back(std::move(*rsp));
  }
  return res;
}

Result<LogShowResult> LogShowCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  LogShowReq r = Request();
  fillNmpReq(r);
  NmpMsg msg = r.Msg();
  auto rsp = txReq(s, msg, txOptions);
  // Printed before the error check, so a failed exchange is logged too.
  console::Printf("RSP:  {} {}\n", rsp ? Describe(*rsp) : "<nil>",
                  rsp ? "<nil>" : rsp.error().Message());
  if (!rsp) return rsp.error();
  if (auto typed = expect<LogShowRsp>(r, std::move(*rsp)); !typed) return typed.error();
  return LogShowResult{};
}

Result<TuneWriteResult> TuneWriteCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<TuneWriteResult>(s, Request(), txOptions);
}

Result<TuneReadResult> TuneReadCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<TuneReadResult>(s, Request(), txOptions);
}

Result<TuneInfoReadResult> TuneInfoReadCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<TuneInfoReadResult>(s, Request(), txOptions);
}

Result<TuneModeWriteResult> TuneModeWriteCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<TuneModeWriteResult>(s, Request(), txOptions);
}

Result<TuneModeReadResult> TuneModeReadCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<TuneModeReadResult>(s, Request(), txOptions);
}

Result<TuneLogWriteResult> TuneLogWriteCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<TuneLogWriteResult>(s, Request(), txOptions);
}

Result<TuneCliperReadResult> TuneCliperReadCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  return single<TuneCliperReadResult>(s, Request(), txOptions);
}

Result<TuneCallPresetResult> TuneCallPresetCmd::Run(Sesn& s, CallSite where) {
  const ExchangeOrigin origin(where);
  // Overwrites the command's options, so any configured attempts are replaced by a single try with
  // kCallPresetTimeout.
  txOptions = nmp::TxOptions{kCallPresetTimeout, 1};
  TuneCallPresetResult res;
  std::uint32_t off = 0;
  for (;;) {
    TuneReadReq r;
    r.Address = off;
    r.Len = kCallPresetPiece;
    auto rsp = exchange<TuneReadRsp>(s, std::move(r), txOptions);
    if (!rsp) return rsp.error();
    res.Rsps.push_back(std::move(*rsp));
    const TuneReadRsp& piece = res.Rsps.back();
    console::Printf("&&&&&&&&&&&& {}, off: {}\r\n", Describe(NmpRsp(piece)), off);
    // A non-zero Rc, an empty piece, or reaching Max each end the read successfully, returning the
    // pieces gathered so far including the one just received; only a failed exchange returns an
    // error.
    if (piece.Rc != 0) {
      console::Printf("irsp RC Error! r.Address {}\r\n", off);
      return res;
    }
    if (!piece.Data || piece.Data->empty()) {
      console::Printf("irsp Data is zero! r.Address {}\r\n", off);
      return res;
    }
    // Computed wide so a device announcing a huge image cannot make the offset wrap.
    const std::uint64_t next = std::uint64_t{off} + piece.Data->size();
    // off is updated before the check, so the message prints the next offset. For example, with
    // pieces of 128, 128 and 44 bytes and Max 300, the offsets are 0, 128 and 256, and then next
    // reaches 300 and reading stops.
    off = static_cast<std::uint32_t>(next);
    if (next >= piece.Max || next > UINT32_MAX) {
      console::Printf("irsp max <= off! r.Address {}\r\n", off);
      return res;
    }
  }
}

}  // namespace kelp::nmp
