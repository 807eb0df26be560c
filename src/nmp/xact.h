#pragma once

// Management transactions: one command record per device command. Run(session) builds
// the request with a fresh sequence number, sends it under the process-wide transaction
// lock (at most one exchange in flight in the whole process) with the command's
// TxOptions, and returns a typed result whose Status() is the device's result code.
// A response of another type than the command expects is an error, never a result.
// Commands are built for one Run by one thread; Run may be called from any thread.
//
//   VersionReadCmd cmd;
//   cmd.SetTxOptions({std::chrono::seconds(2), 1});
//   Result<VersionReadResult> r = cmd.Run(*sesn);
//   if (r) use(r->Rsp.Version, r->Status());

#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"
#include "nmp/call_site.h"
#include "nmp/nmp_msgs.h"
#include "nmp/sesn.h"

namespace kelp::nmp {

// The common part of every command: its transmit options (500 ms, one attempt).
class CmdBase {
 public:
  const nmp::TxOptions& TxOptions() const { return txOptions; }
  void SetTxOptions(const nmp::TxOptions& opts) { txOptions = opts; }

 protected:
  nmp::TxOptions txOptions;
};

// What every result offers: the device's result code.
class CmdResult {
 public:
  virtual ~CmdResult() = default;
  virtual std::int64_t Status() const = 0;
};

// A command of one request: the request record itself, whose fields are the command's
// public fields, plus the transmit options.
template <typename Req>
struct ReqCmd : CmdBase, Req {
  // The record to send; Run sends a copy with a fresh header.
  const Req& Request() const { return *this; }
};

// The transaction send: takes the transaction lock, runs the retrying send, releases it.
Result<NmpRsp> txReq(Sesn& s, NmpMsg& msg, const TxOptions& opts);

// A result that holds one response and reports its "rc".
template <typename R>
struct RspResult : CmdResult {
  R Rsp;
  std::int64_t Status() const override { return Rsp.Rc; }
};

struct VersionReadResult : RspResult<VersionReadRsp> {};
struct SmsInfoReadResult : RspResult<SmsInfoReadRsp> {};
struct ImageSessionWriteResult : RspResult<ImageSessionWriteRsp> {};
struct ImageSessionReadResult : RspResult<ImageSessionReadRsp> {};
struct ImageEraseWriteResult : RspResult<ImageEraseWriteRsp> {};
struct ImageDataWriteResult : RspResult<ImageDataWriteRsp> {};
struct ImageDataReadResult : RspResult<ImageDataReadRsp> {};
struct ImageActiveWriteResult : RspResult<ImageActiveWriteRsp> {};
struct TuneWriteResult : RspResult<TuneWriteRsp> {};
struct TuneReadResult : RspResult<TuneReadRsp> {};
struct TuneInfoReadResult : RspResult<TuneInfoReadRsp> {};
struct TuneModeWriteResult : RspResult<TuneModeWriteRsp> {};
struct TuneModeReadResult : RspResult<TuneModeReadRsp> {};
struct TuneLogWriteResult : RspResult<TuneLogWriteRsp> {};
struct TuneCliperReadResult : RspResult<TuneCliperReadRsp> {};

// Holds nothing: callers learn only whether the exchange failed.
struct LogShowResult : CmdResult {
  std::int64_t Status() const override { return 1; }
};

// The responses to every chunk, in order; Status is the last "rc", 1 if none.
struct ImageUploadResult : CmdResult {
  std::vector<ImageDataWriteRsp> Rsps;
  std::int64_t Status() const override { return Rsps.empty() ? 1 : Rsps.back().Rc; }
};

// The pieces of the EQ image, in order; Status is the last "rc", 1 if none.
struct TuneCallPresetResult : CmdResult {
  std::vector<TuneReadRsp> Rsps;
  std::int64_t Status() const override { return Rsps.empty() ? 1 : Rsps.back().Rc; }
  // The Data of every piece, concatenated.
  Bytes GetData() const;
};

struct VersionReadCmd : ReqCmd<VersionReadReq> {
  Result<VersionReadResult> Run(Sesn& s, CallSite where = {});
};

struct SmsInfoReadCmd : ReqCmd<SmsInfoReadReq> {
  Result<SmsInfoReadResult> Run(Sesn& s, CallSite where = {});
};

struct ImageSessionWriteCmd : ReqCmd<ImageSessionWriteReq> {
  Result<ImageSessionWriteResult> Run(Sesn& s, CallSite where = {});
};

struct ImageSessionReadCmd : ReqCmd<ImageSessionReadReq> {
  Result<ImageSessionReadResult> Run(Sesn& s, CallSite where = {});
};

struct ImageEraseWriteCmd : ReqCmd<ImageEraseWriteReq> {
  Result<ImageEraseWriteResult> Run(Sesn& s, CallSite where = {});
};

struct ImageDataWriteCmd : ReqCmd<ImageDataWriteReq> {
  Result<ImageDataWriteResult> Run(Sesn& s, CallSite where = {});
};

struct ImageDataReadCmd : ReqCmd<ImageDataReadReq> {
  Result<ImageDataReadResult> Run(Sesn& s, CallSite where = {});
};

struct ImageActiveWriteCmd : ReqCmd<ImageActiveWriteReq> {
  Result<ImageActiveWriteResult> Run(Sesn& s, CallSite where = {});
};

// Sends Data in chunks of at most 128 bytes (address and offset 0 in every chunk).
struct ImageUploadCmd : CmdBase {
  Bytes Data;
  Result<ImageUploadResult> Run(Sesn& s, CallSite where = {});
};

// A parameter write; prints "RSP: " with the response and the error.
struct LogShowCmd : ReqCmd<LogShowReq> {
  Result<LogShowResult> Run(Sesn& s, CallSite where = {});
};

struct TuneWriteCmd : ReqCmd<TuneWriteReq> {
  Result<TuneWriteResult> Run(Sesn& s, CallSite where = {});
};

struct TuneReadCmd : ReqCmd<TuneReadReq> {
  Result<TuneReadResult> Run(Sesn& s, CallSite where = {});
};

struct TuneInfoReadCmd : ReqCmd<TuneInfoReadReq> {
  Result<TuneInfoReadResult> Run(Sesn& s, CallSite where = {});
};

struct TuneModeWriteCmd : ReqCmd<TuneModeWriteReq> {
  Result<TuneModeWriteResult> Run(Sesn& s, CallSite where = {});
};

struct TuneModeReadCmd : ReqCmd<TuneModeReadReq> {
  Result<TuneModeReadResult> Run(Sesn& s, CallSite where = {});
};

struct TuneLogWriteCmd : ReqCmd<TuneLogWriteReq> {
  Result<TuneLogWriteResult> Run(Sesn& s, CallSite where = {});
};

struct TuneCliperReadCmd : ReqCmd<TuneCliperReadReq> {
  Result<TuneCliperReadResult> Run(Sesn& s, CallSite where = {});
};

// Reads the current EQ image in 200-byte pieces until the device's "max" is reached, a
// piece fails or comes back empty. Run sets its own options: 6 s, one attempt.
struct TuneCallPresetCmd : CmdBase {
  Result<TuneCallPresetResult> Run(Sesn& s, CallSite where = {});
};

inline constexpr std::size_t kImageUploadChunk = 128;
inline constexpr std::uint32_t kCallPresetPiece = 200;
inline constexpr std::chrono::seconds kCallPresetTimeout{6};

}  // namespace kelp::nmp
