/*
 * Defines every management request and response as a plain struct holding a header plus body
 * fields, and the two variants that carry any of them. Each record's kOgi is its (Op, Group, Id)
 * table key, and kName labels it in error text. Because Fields takes the record as a deduced S&,
 * the same field list serves a const record when encoding and a mutable one when decoding. NmpBase
 * supplies the header and Msg(), which wraps a record into the request or response side of NmpMsg.
 */
#pragma once

// The management messages: 16 requests the server sends and 16 responses the amplifier
// returns. Each record holds its header (never part of the body) and its body fields;
// `Fields(rec, visit)` lists the body fields in wire order as visit(key, name, field),
// which drives the CBOR codec in nmp_codec.h. Plain value types.
//
// Byte-array fields are std::optional<Bytes>: an absent array (nullopt) travels as CBOR
// null, an empty one as an empty byte string. Text fields hold raw bytes in whatever
// encoding the sender used (preset names are GB18030).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "core/bytes.h"
#include "nmp/nmp_hdr.h"

namespace kelp::nmp {

// Declared here because NmpBase::Msg returns it; NmpBase::Msg is defined only after NmpMsg and the
// variants are complete.
struct NmpMsg;

// The common part of every record: its header.
template <typename Self>
struct NmpBase {
  // Never part of the CBOR body. Decoding sets it from the received header after the body has been
  // read.
  NmpHdr hdr;

  const NmpHdr& Hdr() const { return hdr; }
  NmpHdr& Hdr() { return hdr; }
  // Replaces the whole header, Len included. EncodeNmpPlain later sets Len in the message's copy,
  // not here.
  void SetHdr(const NmpHdr& h) { hdr = h; }
  // A message with a copy of this record's header and the record as body.
  NmpMsg Msg() const;
};

using OptBytes = std::optional<Bytes>;

// ---- requests --------------------------------------------------------------------------

struct VersionReadReq : NmpBase<VersionReadReq> {
  // Requests use Op 0 (read) or 2 (write). The matching response key has Op + 1 and the same Group
  // and Id, as VersionReadRsp shows below.
  static constexpr Ogi kOgi{kNmpOpRead, kNmpGroupDefault, 0};
  // Appears in decode errors as nmp.<kName> and in test failure output.
  static constexpr const char* kName = "VersionReadReq";
  // With no body fields, this record encodes as an empty map, one byte long. Decoding accepts any
  // map and sets nothing from it.
  template <typename S, typename V>
  static void Fields(S&, V&&) {}
};

struct SmsInfoReadReq : NmpBase<SmsInfoReadReq> {
  static constexpr Ogi kOgi{kNmpOpRead, kNmpGroupDefault, 1};
  static constexpr const char* kName = "SmsInfoReadReq";
  template <typename S, typename V>
  static void Fields(S&, V&&) {}
};

struct ImageSessionWriteReq : NmpBase<ImageSessionWriteReq> {
  static constexpr Ogi kOgi{kNmpOpWrite, kNmpGroupImage, 0};
  static constexpr const char* kName = "ImageSessionWriteReq";
  // Encoded as the shortest CBOR integer of either sign; decoding accepts the full int64 range.
  std::int64_t Session = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("session", "Session", s.Session);
  }
};

struct ImageSessionReadReq : NmpBase<ImageSessionReadReq> {
  static constexpr Ogi kOgi{kNmpOpRead, kNmpGroupImage, 0};
  static constexpr const char* kName = "ImageSessionReadReq";
  template <typename S, typename V>
  static void Fields(S&, V&&) {}
};

struct ImageEraseWriteReq : NmpBase<ImageEraseWriteReq> {
  static constexpr Ogi kOgi{kNmpOpWrite, kNmpGroupImage, 1};
  static constexpr const char* kName = "ImageEraseWriteReq";
  // Image group records use the key "addr", while the tune group records use "address". The wire
  // key, not the member name, must match.
  std::uint32_t Address = 0;
  std::uint32_t Len = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    // The order of these calls is the order of the pairs on the wire; swapping two of them changes
    // the encoded bytes.
    v("addr", "Address", s.Address);
    v("len", "Len", s.Len);
  }
};

struct ImageDataWriteReq : NmpBase<ImageDataWriteReq> {
  static constexpr Ogi kOgi{kNmpOpWrite, kNmpGroupImage, 2};
  static constexpr const char* kName = "ImageDataWriteReq";
  std::uint32_t Address = 0;
  std::uint32_t Len = 0;
  std::uint32_t Off = 0;
  // Comes last in wire order, after addr, len and off.
  OptBytes Data;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("addr", "Address", s.Address);
    v("len", "Len", s.Len);
    v("off", "Off", s.Off);
    v("data", "Data", s.Data);
  }
};

struct ImageDataReadReq : NmpBase<ImageDataReadReq> {
  static constexpr Ogi kOgi{kNmpOpRead, kNmpGroupImage, 2};
  static constexpr const char* kName = "ImageDataReadReq";
  std::uint32_t Address = 0;
  std::uint32_t Len = 0;
  std::uint32_t Off = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("addr", "Address", s.Address);
    v("len", "Len", s.Len);
    v("off", "Off", s.Off);
  }
};

struct ImageActiveWriteReq : NmpBase<ImageActiveWriteReq> {
  static constexpr Ogi kOgi{kNmpOpWrite, kNmpGroupImage, 3};
  static constexpr const char* kName = "ImageActiveWriteReq";
  std::uint32_t Address = 0;
  std::uint32_t Len = 0;
  std::uint32_t Crc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("addr", "Address", s.Address);
    v("len", "Len", s.Len);
    v("crc", "Crc", s.Crc);
  }
};

struct LogShowReq : NmpBase<LogShowReq> {
  // Its response key (3, 65, 0) is the one RspDecodeNotes marks with the extra logReadRspCtor
  // line.
  static constexpr Ogi kOgi{kNmpOpWrite, kNmpGroupTune, 0};
  static constexpr const char* kName = "LogShowReq";
  std::int32_t Module = 0;
  std::int32_t Channel = 0;
  OptBytes Data;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("md", "Module", s.Module);
    v("ch", "Channel", s.Channel);
    v("data", "Data", s.Data);
  }
};

struct TuneWriteReq : NmpBase<TuneWriteReq> {
  static constexpr Ogi kOgi{kNmpOpWrite, kNmpGroupTune, 1};
  static constexpr const char* kName = "TuneWriteReq";
  std::uint32_t Address = 0;
  // A body field, unrelated to the header's Len, which counts body bytes.
  std::uint32_t Len = 0;
  // A body field under key "op", distinct from the header's Op byte. It is signed, so negative
  // values travel as CBOR negative integers.
  std::int32_t Op = 0;
  OptBytes Data;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("address", "Address", s.Address);
    v("len", "Len", s.Len);
    v("op", "Op", s.Op);
    v("data", "Data", s.Data);
  }
};

struct TuneReadReq : NmpBase<TuneReadReq> {
  static constexpr Ogi kOgi{kNmpOpRead, kNmpGroupTune, 1};
  static constexpr const char* kName = "TuneReadReq";
  std::uint32_t Address = 0;
  std::uint32_t Len = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("address", "Address", s.Address);
    v("len", "Len", s.Len);
  }
};

struct TuneInfoReadReq : NmpBase<TuneInfoReadReq> {
  static constexpr Ogi kOgi{kNmpOpRead, kNmpGroupTune, 2};
  static constexpr const char* kName = "TuneInfoReadReq";
  template <typename S, typename V>
  static void Fields(S&, V&&) {}
};

struct TuneModeWriteReq : NmpBase<TuneModeWriteReq> {
  static constexpr Ogi kOgi{kNmpOpWrite, kNmpGroupTune, 3};
  static constexpr const char* kName = "TuneModeWriteReq";
  // Signed: -1 encodes as a one-byte negative integer, while values from 24 to 255 take a two-byte
  // head.
  std::int32_t Type = 0;
  std::int32_t Preset = 0;
  // Held as raw bytes and written as a CBOR text string with no encoding check or conversion;
  // decoding likewise takes any bytes.
  std::string Name;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("type", "Type", s.Type);
    v("preset", "Preset", s.Preset);
    v("name", "Name", s.Name);
  }
};

struct TuneModeReadReq : NmpBase<TuneModeReadReq> {
  static constexpr Ogi kOgi{kNmpOpRead, kNmpGroupTune, 3};
  static constexpr const char* kName = "TuneModeReadReq";
  std::int32_t Preset = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("preset", "Preset", s.Preset);
  }
};

struct TuneLogWriteReq : NmpBase<TuneLogWriteReq> {
  static constexpr Ogi kOgi{kNmpOpWrite, kNmpGroupTune, 4};
  static constexpr const char* kName = "TuneLogWriteReq";
  std::int32_t Level = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    // The wire key is the single letter "l".
    v("l", "Level", s.Level);
  }
};

struct TuneCliperReadReq : NmpBase<TuneCliperReadReq> {
  static constexpr Ogi kOgi{kNmpOpRead, kNmpGroupTune, 5};
  static constexpr const char* kName = "TuneCliperReadReq";
  template <typename S, typename V>
  static void Fields(S&, V&&) {}
};

// ---- responses -------------------------------------------------------------------------

struct VersionReadRsp : NmpBase<VersionReadRsp> {
  // Unlike most responses, ver comes before rc here, so the encoded map starts with the version
  // string.
  static constexpr Ogi kOgi{kNmpOpReadRsp, kNmpGroupDefault, 0};
  static constexpr const char* kName = "VersionReadRsp";
  std::string Version;
  // Every response has an rc field of type int64, so any value in the int64 range decodes.
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("ver", "Version", s.Version);
    v("rc", "Rc", s.Rc);
  }
};

struct SmsInfoReadRsp : NmpBase<SmsInfoReadRsp> {
  static constexpr Ogi kOgi{kNmpOpReadRsp, kNmpGroupDefault, 1};
  static constexpr const char* kName = "SmsInfoReadRsp";
  std::int64_t Rc = 0;
  std::string Name;
  std::string SwVersion;
  // A negative value, or one above 32 bits, fails decoding with a type or "overflows" error
  // instead of wrapping.
  std::uint32_t SwCrc = 0;
  std::string HwVersion;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
    v("name", "Name", s.Name);
    v("sw_ver", "SwVersion", s.SwVersion);
    v("sw_crc", "SwCrc", s.SwCrc);
    v("hw_ver", "HwVersion", s.HwVersion);
  }
};

struct ImageSessionWriteRsp : NmpBase<ImageSessionWriteRsp> {
  static constexpr Ogi kOgi{kNmpOpWriteRsp, kNmpGroupImage, 0};
  static constexpr const char* kName = "ImageSessionWriteRsp";
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
  }
};

struct ImageSessionReadRsp : NmpBase<ImageSessionReadRsp> {
  static constexpr Ogi kOgi{kNmpOpReadRsp, kNmpGroupImage, 0};
  static constexpr const char* kName = "ImageSessionReadRsp";
  // session precedes rc on the wire for this record.
  std::int64_t Session = 0;
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("session", "Session", s.Session);
    v("rc", "Rc", s.Rc);
  }
};

struct ImageEraseWriteRsp : NmpBase<ImageEraseWriteRsp> {
  static constexpr Ogi kOgi{kNmpOpWriteRsp, kNmpGroupImage, 1};
  static constexpr const char* kName = "ImageEraseWriteRsp";
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
  }
};

struct ImageDataWriteRsp : NmpBase<ImageDataWriteRsp> {
  static constexpr Ogi kOgi{kNmpOpWriteRsp, kNmpGroupImage, 2};
  static constexpr const char* kName = "ImageDataWriteRsp";
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
  }
};

struct ImageDataReadRsp : NmpBase<ImageDataReadRsp> {
  static constexpr Ogi kOgi{kNmpOpReadRsp, kNmpGroupImage, 2};
  static constexpr const char* kName = "ImageDataReadRsp";
  std::int64_t Rc = 0;
  // null on the wire leaves nullopt, while an empty byte string gives an empty array; both print
  // as [].
  OptBytes Data;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
    v("data", "Data", s.Data);
  }
};

struct ImageActiveWriteRsp : NmpBase<ImageActiveWriteRsp> {
  static constexpr Ogi kOgi{kNmpOpWriteRsp, kNmpGroupImage, 3};
  static constexpr const char* kName = "ImageActiveWriteRsp";
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
  }
};

struct LogShowRsp : NmpBase<LogShowRsp> {
  // The response to LogShowReq: same Group and Id, Op 3.
  static constexpr Ogi kOgi{kNmpOpWriteRsp, kNmpGroupTune, 0};
  static constexpr const char* kName = "LogShowRsp";
  std::int64_t Rc = 0;
  OptBytes Data;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
    v("data", "Data", s.Data);
  }
};

struct TuneWriteRsp : NmpBase<TuneWriteRsp> {
  static constexpr Ogi kOgi{kNmpOpWriteRsp, kNmpGroupTune, 1};
  static constexpr const char* kName = "TuneWriteRsp";
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
  }
};

struct TuneReadRsp : NmpBase<TuneReadRsp> {
  static constexpr Ogi kOgi{kNmpOpReadRsp, kNmpGroupTune, 1};
  static constexpr const char* kName = "TuneReadRsp";
  std::int64_t Rc = 0;
  OptBytes Data;
  // Len and Max are body fields under "len" and "max", independent of the header's Len.
  std::uint32_t Len = 0;
  // Values above 4294967295 on the wire fail with an "overflows" error naming "max".
  std::uint32_t Max = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
    v("data", "Data", s.Data);
    v("len", "Len", s.Len);
    v("max", "Max", s.Max);
  }
};

struct TuneInfoReadRsp : NmpBase<TuneInfoReadRsp> {
  static constexpr Ogi kOgi{kNmpOpReadRsp, kNmpGroupTune, 2};
  static constexpr const char* kName = "TuneInfoReadRsp";
  std::int64_t Rc = 0;
  std::int32_t Input = 0;
  std::int32_t Output = 0;
  std::int32_t Biquad = 0;
  std::int32_t EQSize = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
    v("input", "Input", s.Input);
    v("output", "Output", s.Output);
    v("biquad", "Biquad", s.Biquad);
    v("eqsize", "EQSize", s.EQSize);
  }
};

struct TuneModeWriteRsp : NmpBase<TuneModeWriteRsp> {
  static constexpr Ogi kOgi{kNmpOpWriteRsp, kNmpGroupTune, 3};
  static constexpr const char* kName = "TuneModeWriteRsp";
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
  }
};

struct TuneModeReadRsp : NmpBase<TuneModeReadRsp> {
  static constexpr Ogi kOgi{kNmpOpReadRsp, kNmpGroupTune, 3};
  static constexpr const char* kName = "TuneModeReadRsp";
  std::int64_t Rc = 0;
  std::string Name;
  std::uint32_t Crc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
    v("name", "Name", s.Name);
    v("crc", "Crc", s.Crc);
  }
};

struct TuneLogWriteRsp : NmpBase<TuneLogWriteRsp> {
  static constexpr Ogi kOgi{kNmpOpWriteRsp, kNmpGroupTune, 4};
  static constexpr const char* kName = "TuneLogWriteRsp";
  std::int64_t Rc = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
  }
};

struct TuneCliperReadRsp : NmpBase<TuneCliperReadRsp> {
  static constexpr Ogi kOgi{kNmpOpReadRsp, kNmpGroupTune, 5};
  static constexpr const char* kName = "TuneCliperReadRsp";
  std::int64_t Rc = 0;
  // Signed 32-bit: a value outside the int32 range fails decoding with an "overflows" error.
  std::int32_t Cliper = 0;
  template <typename S, typename V>
  static void Fields(S& s, V&& v) {
    v("rc", "Rc", s.Rc);
    v("cliper", "Cliper", s.Cliper);
  }
};

// ---- message ---------------------------------------------------------------------------

// Any request record; the alternatives follow the request table order.
using NmpReq =
    std::variant<VersionReadReq, SmsInfoReadReq, ImageSessionWriteReq, ImageSessionReadReq,
                 ImageEraseWriteReq, ImageDataWriteReq, ImageDataReadReq, ImageActiveWriteReq,
                 LogShowReq, TuneWriteReq, TuneReadReq, TuneInfoReadReq, TuneModeWriteReq,
                 TuneModeReadReq, TuneLogWriteReq, TuneCliperReadReq>;

// Any response record; the alternatives follow the response table order.
using NmpRsp =
    std::variant<VersionReadRsp, SmsInfoReadRsp, ImageSessionWriteRsp, ImageSessionReadRsp,
                 ImageEraseWriteRsp, ImageDataWriteRsp, ImageDataReadRsp, ImageActiveWriteRsp,
                 LogShowRsp, TuneWriteRsp, TuneReadRsp, TuneInfoReadRsp, TuneModeWriteRsp,
                 TuneModeReadRsp, TuneLogWriteRsp, TuneCliperReadRsp>;

// A header and a body. EncodeNmpPlain stores the body length into Hdr.Len.
struct NmpMsg {
  // Sent as given except for Len, which EncodeNmpPlain recomputes. It is a separate copy from the
  // header inside Body.
  NmpHdr Hdr;
  // Two levels of choice: first request or response, then the concrete record.
  std::variant<NmpReq, NmpRsp> Body;
};

// Picks the side by whether Self is one of NmpReq's alternatives; any other record type goes to
// the NmpRsp branch.
template <typename Self>
NmpMsg NmpBase<Self>::Msg() const {
  const auto& self = static_cast<const Self&>(*this);
  if constexpr (std::is_constructible_v<NmpReq, Self>) {
    return NmpMsg{hdr, NmpReq(self)};
  } else {
    return NmpMsg{hdr, NmpRsp(self)};
  }
}

// The header of whichever record a request or response holds.
inline const NmpHdr& HdrOf(const NmpReq& r) {
  // Returns a reference into r, valid only as long as r lives and keeps the same alternative.
  return std::visit([](const auto& x) -> const NmpHdr& { return x.hdr; }, r);
}
inline const NmpHdr& HdrOf(const NmpRsp& r) {
  return std::visit([](const auto& x) -> const NmpHdr& { return x.hdr; }, r);
}
// Replaces the header of whichever record r holds; decodeBody uses this after filling the body.
inline void SetHdr(NmpReq& r, const NmpHdr& h) {
  std::visit([&](auto& x) { x.hdr = h; }, r);
}
inline void SetHdr(NmpRsp& r, const NmpHdr& h) {
  std::visit([&](auto& x) { x.hdr = h; }, r);
}
// Takes the message header from the record, so re-encoding a decoded record reproduces its
// received header apart from Len.
inline NmpMsg Msg(const NmpReq& r) { return NmpMsg{HdrOf(r), r}; }
inline NmpMsg Msg(const NmpRsp& r) { return NmpMsg{HdrOf(r), r}; }

}  // namespace kelp::nmp
