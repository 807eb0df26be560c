/*
 * Turns management records into wire bytes and back. Each record's static Fields list drives both
 * directions. encodeRecord walks the list twice, once to count the pairs and once to write a
 * definite CBOR map of key/value pairs. decodeRecord walks it once per text key it reads, to find
 * the matching field. Received messages are routed by their header's (Op, Group, Id) through
 * per-variant tables of empty records built from each alternative's kOgi; decodeBody fills the
 * chosen record and then stamps the header onto it. Describe renders records for the console from
 * the same field lists.
 */
#include "nmp/nmp_codec.h"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <utility>

#include "nmp/cbor.h"

namespace kelp::nmp {
namespace {

// ---- encoding --------------------------------------------------------------------------

void encodeValue(CborWriter& w, std::int64_t v) { w.Int(v); }
void encodeValue(CborWriter& w, std::int32_t v) { w.Int(v); }
void encodeValue(CborWriter& w, std::uint32_t v) { w.Uint(v); }
void encodeValue(CborWriter& w, const std::string& v) { w.Text(v); }
// An absent array (nullopt) is written as CBOR null and an empty one as a zero-length byte string,
// so the two stay distinct on the wire.
void encodeValue(CborWriter& w, const OptBytes& v) {
  if (v) {
    w.ByteString(*v);
  } else {
    w.Null();
  }
}

// The map head must carry the pair count before any pair is written, hence the first counting
// pass. A record with no fields yields only an empty map head, a one-byte body.
template <typename Rec>
Bytes encodeRecord(const Rec& rec) {
  std::uint64_t count = 0;
  Rec::Fields(rec, [&](const char*, const char*, const auto&) { ++count; });
  CborWriter w;
  w.MapHead(count);
  Rec::Fields(rec, [&](const char* key, const char*, const auto& v) {
    w.Text(key);
    encodeValue(w, v);
  });
  return w.Take();
}

// ---- decoding --------------------------------------------------------------------------

template <typename T>
constexpr std::string_view goType();
// The base template has no definition, so only these five field types can be named in error text.
template <>
constexpr std::string_view goType<std::int64_t>() {
  return "int64";
}
template <>
constexpr std::string_view goType<std::int32_t>() {
  return "int32";
}
template <>
constexpr std::string_view goType<std::uint32_t>() {
  return "uint32";
}
template <>
constexpr std::string_view goType<std::string>() {
  return "string";
}
template <>
constexpr std::string_view goType<OptBytes>() {
  return "[]byte";
}

template <typename T>
Error typeError(const CborHead& h, std::string_view key) {
  return Error(fmt::format("cbor: cannot unmarshal {} into field \"{}\" of type {}",
                           CborTypeName(h.major, h.info), key, goType<T>()));
}

// Simple values 22 and 23 are CBOR null and undefined; both count as null here.
bool isNull(const CborHead& h) {
  return h.major == CborMajor::kSimple && (h.info == 22 || h.info == 23);
}

// The unsigned major type carries the value itself in arg, while the negative major type carries
// -1 - arg. For int32, min is -2147483648, so arg may be at most 2147483647, and the most negative
// value accepted is -1 - 2147483647 = -2147483648. For an unsigned Int, a negative value falls
// through to typeError, as does any major type that is not an integer.
template <typename Int>
Result<void> decodeInt(const CborHead& h, std::string_view key, Int& out) {
  using Lim = std::numeric_limits<Int>;
  if (h.major == CborMajor::kUnsigned) {
    if (h.arg > static_cast<std::uint64_t>(Lim::max())) {
      return Error(fmt::format(
          "cbor: cannot unmarshal positive integer {} into field \"{}\" of type {} (overflows)",
          h.arg, key, goType<Int>()));
    }
    out = static_cast<Int>(h.arg);
    return Ok();
  }
  if (h.major == CborMajor::kNegative && Lim::is_signed) {
    // The value is -1 - arg; it fits when arg <= -(min + 1).
    if (h.arg > static_cast<std::uint64_t>(-(Lim::min() + 1))) {
      return Error(fmt::format(
          "cbor: cannot unmarshal negative integer -1-{} into field \"{}\" of type {} (overflows)",
          h.arg, key, goType<Int>()));
    }
    // arg is at most -(min + 1) here, which fits in int64 for every Int, so -1 - arg cannot
    // overflow before the narrowing cast.
    out = static_cast<Int>(-1 - static_cast<std::int64_t>(h.arg));
    return Ok();
  }
  return typeError<Int>(h, key);
}

// Decodes the value of one known field: tags are looked through, null and undefined
// leave the field zero (an absent byte array), anything else must match the field type.
template <typename T>
Result<void> decodeField(CborReader& r, std::string_view key, T& field) {
  auto h = r.ReadHead();
  while (h && h->major == CborMajor::kTag) h = r.ReadHead();
  if (!h) return h.error();
  if (isNull(*h)) {
    // Null or undefined resets the field to its default (0, empty text or nullopt), overwriting
    // whatever an earlier duplicate key put there.
    field = T{};
    return Ok();
  }
  if constexpr (std::is_integral_v<T>) {
    return decodeInt(*h, key, field);
  } else {
    // Only text strings may fill std::string fields and only byte strings may fill OptBytes
    // fields. ReadStringBody then reads the content that the head announced.
    const CborMajor want = std::is_same_v<T, std::string> ? CborMajor::kText : CborMajor::kBytes;
    if (h->major != want) return typeError<T>(*h, key);
    auto s = r.ReadStringBody(*h);
    if (!s) return s.error();
    if constexpr (std::is_same_v<T, std::string>) {
      field = std::move(*s);
    } else {
      field = Bytes(s->begin(), s->end());
    }
    return Ok();
  }
}

// Keys may arrive in any order. Keys that name no field are skipped together with their values. A
// field whose key never appears keeps the value it had on entry, which is why decodeBody passes
// freshly constructed records. A key seen twice is decoded twice, and the later value stays.
template <typename Rec>
Result<void> decodeRecord(ByteView body, Rec& rec) {
  CborReader r(body);
  auto h = r.ReadHead();
  if (!h) return h.error();
  if (h->major != CborMajor::kMap) {
    return Error(fmt::format("cbor: cannot unmarshal {} into Go value of type nmp.{}",
                             CborTypeName(h->major, h->info), Rec::kName));
  }
  // A definite map needs body bytes for every entry, so a claimed count larger than the whole body
  // cannot be met and is refused before the loop runs.
  if (!h->indefinite && h->arg > body.size()) return Error("cbor: unexpected end of data");
  // An indefinite map runs until TakeBreak consumes the break marker; a definite one runs arg
  // times.
  for (std::uint64_t i = 0; h->indefinite ? !r.TakeBreak() : i < h->arg; ++i) {
    auto kh = r.ReadHead();
    if (!kh) return kh.error();
    if (kh->major != CborMajor::kText) {
      // Keys that are not text name no field: skip the key's content and its value.
      if (auto s = r.SkipBody(*kh); !s) return s;
      if (auto s = r.Skip(); !s) return s;
      continue;
    }
    auto key = r.ReadStringBody(*kh);
    if (!key) return key.error();
    bool known = false;
    Result<void> res = Ok();
    // Fields visits every field on each key. The known flag stops a second field with the same key
    // from consuming another value from the reader.
    Rec::Fields(rec, [&](const char* k, const char*, auto& field) {
      if (known || *key != k) return;
      known = true;
      res = decodeField(r, *key, field);
    });
    if (!res) return res;
    // An unknown text key still has a value after it, which must be consumed or the next key read
    // would land on it.
    if (!known) {
      if (auto s = r.Skip(); !s) return s;
    }
  }
  return Ok();
}

// ---- the tables --------------------------------------------------------------------------

template <typename Variant>
using Ctor = Variant (*)();

// Builds one entry per variant alternative, keyed by that alternative's kOgi. Each entry's
// function returns the variant holding a default-constructed alternative at index I. The lambdas
// capture nothing, so they convert to plain function pointers.
template <typename Variant, std::size_t... I>
std::map<Ogi, Ctor<Variant>> makeTable(std::index_sequence<I...>) {
  return {{std::variant_alternative_t<I, Variant>::kOgi,
           [] { return Variant(std::in_place_index<I>); }}...};
}

// Built once per variant type, on first use, and then shared read-only by every lookup.
template <typename Variant>
const std::map<Ogi, Ctor<Variant>>& table() {
  static const auto t =
      makeTable<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>());
  return t;
}

// rec is nullopt when the table has no entry for the header's key. Body errors get the prefix
// "Invalid response: " for requests too; DecodeReqBody rewrites it. The record's header, Len
// included, is taken from hdr and never from the body.
template <typename Variant>
Result<Variant> decodeBody(const NmpHdr& hdr, ByteView body, std::optional<Variant> rec) {
  if (!rec) {
    return Error(
        fmt::format("Unrecognized NMP op+group+id: {}, {}, {}", hdr.Op, hdr.Group, hdr.Id));
  }
  auto res = std::visit([&](auto& x) { return decodeRecord(body, x); }, *rec);
  if (!res) return Error(fmt::format("Invalid response: {}", res.error().Message()));
  SetHdr(*rec, hdr);
  return std::move(*rec);
}

// ---- description -------------------------------------------------------------------------

std::string describeValue(std::int64_t v) { return std::to_string(v); }
std::string describeValue(std::int32_t v) { return std::to_string(v); }
std::string describeValue(std::uint32_t v) { return std::to_string(v); }
std::string describeValue(const std::string& v) { return v; }
// Absent and empty arrays both print as []. Bytes print as decimal numbers separated by spaces, so
// {1, 2} gives [1 2].
std::string describeValue(const OptBytes& v) {
  if (!v) return "[]";
  return fmt::format("[{}]", fmt::join(*v, " "));
}

// Values are labelled by member name, not by wire key. The doubled braces in the format are
// literal braces, so the output opens with "&{NmpBase:{hdr:" followed by the header's own braced
// form.
template <typename Rec>
std::string describeRecord(const Rec& rec) {
  std::string s = fmt::format("&{{NmpBase:{{hdr:{}}}", Describe(rec.hdr));
  Rec::Fields(rec, [&](const char*, const char* name, const auto& v) {
    s += fmt::format(" {}:{}", name, describeValue(v));
  });
  s += "}";
  return s;
}

}  // namespace

Result<Bytes> BodyBytes(const NmpReq& body) {
  return std::visit([](const auto& x) { return encodeRecord(x); }, body);
}

Result<Bytes> BodyBytes(const NmpRsp& body) {
  return std::visit([](const auto& x) { return encodeRecord(x); }, body);
}

// Unwraps the outer request/response choice first, then the record inside it.
Result<Bytes> BodyBytes(const std::variant<NmpReq, NmpRsp>& body) {
  return std::visit([](const auto& x) { return BodyBytes(x); }, body);
}

Result<Bytes> EncodeNmpPlain(NmpMsg& msg) {
  auto body = BodyBytes(msg.Body);
  if (!body) return Error(fmt::format("Failed to encode message {}", body.error().Message()));
  msg.Hdr.Len = static_cast<std::uint16_t>(body->size());
  Bytes out = msg.Hdr.Bytes();
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

// Returns a default-constructed record whose header is still zero; the caller sets it.
std::optional<NmpRsp> NewRsp(Ogi key) {
  const auto& t = table<NmpRsp>();
  auto it = t.find(key);
  if (it == t.end()) return std::nullopt;
  return it->second();
}

Result<NmpRsp> DecodeRspBody(const NmpHdr& hdr, ByteView body) {
  return decodeBody<NmpRsp>(hdr, body, NewRsp(OgiOf(hdr)));
}

// A buffer too short for a header yields no notes rather than an error.
std::string RspDecodeNotes(ByteView data) {
  auto hdr = DecodeNmpHdr(data);
  if (!hdr || (hdr->Op != kNmpOpReadRsp && hdr->Op != kNmpOpWriteRsp)) return {};
  std::string notes = fmt::format("NMP op+group+id: {}, {}, {} \r\n", hdr->Op, hdr->Group, hdr->Id);
  if (OgiOf(*hdr) == LogShowRsp::kOgi) notes += "logReadRspCtor\n";
  return notes;
}

// The body is whatever follows the first 8 bytes; hdr.Len plays no part in where it ends.
Result<std::optional<NmpRsp>> decodeRsp(ByteView data) {
  auto hdr = DecodeNmpHdr(data);
  if (!hdr) return hdr.error();
  if (hdr->Op != kNmpOpReadRsp && hdr->Op != kNmpOpWriteRsp) return std::optional<NmpRsp>();
  auto rsp = DecodeRspBody(*hdr, data.subspan(kNmpHdrSize));
  if (!rsp) return rsp.error();
  return std::optional<NmpRsp>(std::move(*rsp));
}

std::optional<NmpReq> NewReq(Ogi key) {
  const auto& t = table<NmpReq>();
  auto it = t.find(key);
  if (it == t.end()) return std::nullopt;
  return it->second();
}

Result<NmpReq> DecodeReqBody(const NmpHdr& hdr, ByteView body) {
  auto req = decodeBody<NmpReq>(hdr, body, NewReq(OgiOf(hdr)));
  if (!req) {
    // The table error already names the key; a body error reads as a request error.
    const std::string& m = req.error().Message();
    // For example, "Invalid response: cbor: unexpected end of data" becomes "Invalid request:
    // cbor: unexpected end of data", while an "Unrecognized NMP op+group+id" error passes
    // unchanged.
    constexpr std::string_view kRsp = "Invalid response: ";
    if (m.starts_with(kRsp))
      return Error(fmt::format("Invalid request: {}", m.substr(kRsp.size())));
  }
  return req;
}

Result<std::optional<NmpReq>> DecodeReq(ByteView data) {
  auto hdr = DecodeNmpHdr(data);
  if (!hdr) return hdr.error();
  if (hdr->Op != kNmpOpRead && hdr->Op != kNmpOpWrite) return std::optional<NmpReq>();
  auto req = DecodeReqBody(*hdr, data.subspan(kNmpHdrSize));
  if (!req) return req.error();
  return std::optional<NmpReq>(std::move(*req));
}

std::string Describe(const NmpReq& r) {
  return std::visit([](const auto& x) { return describeRecord(x); }, r);
}

std::string Describe(const NmpRsp& r) {
  return std::visit([](const auto& x) { return describeRecord(x); }, r);
}

}  // namespace kelp::nmp
