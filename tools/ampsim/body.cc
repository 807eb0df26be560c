/*
 * Turns a CBOR message body into an ordered list of fields. DecodeBody walks the map, reads each
 * text key and hands its value to readValue, which keeps integers, text, byte strings and null and
 * consumes anything else. Entries with non-text keys or unkept values are dropped; any reader
 * error ends decoding with that error.
 */
#include "body.h"

#include <limits>
#include <optional>

#include "nmp/cbor.h"

namespace kelp::ampsim {

using nmp::CborHead;
using nmp::CborMajor;
using nmp::CborReader;

namespace {

constexpr std::uint64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint8_t kSimpleNull = 22;

// Reads one value; nullopt (consumed) for a value of a type bodies do not use.
Result<std::optional<Value>> readValue(CborReader& r) {
  auto h = r.ReadHead();
  if (!h) return h.error();
  switch (h->major) {
    case CborMajor::kUnsigned:
      if (h->arg > kInt64Max) return std::optional<Value>();
      return std::optional<Value>(static_cast<std::int64_t>(h->arg));
    case CborMajor::kNegative:
      if (h->arg > kInt64Max) return std::optional<Value>();
      // CBOR stores a negative n as -1-n, so arg 0 gives -1 and arg 9 gives -10; the bound above
      // keeps the result within int64.
      return std::optional<Value>(-1 - static_cast<std::int64_t>(h->arg));
    case CborMajor::kText:
    case CborMajor::kBytes: {
      auto s = r.ReadStringBody(*h);
      if (!s) return s.error();
      if (h->major == CborMajor::kText) return std::optional<Value>(Text{std::move(*s)});
      return std::optional<Value>(ToBytes(*s));
    }
    case CborMajor::kSimple:
      if (h->info == kSimpleNull) return std::optional<Value>(nullptr);
      break;
    default:
      break;
  }
  // Floats, arrays, maps, tags and other simple values are consumed here so that the next key is
  // read from the right place.
  if (auto s = r.SkipBody(*h); !s) return s.error();
  return std::optional<Value>();
}

}  // namespace

Result<Body> DecodeBody(ByteView cbor) {
  CborReader r(cbor);
  auto head = r.ReadHead();
  if (!head) return head.error();
  if (head->major != CborMajor::kMap) return Error("body is not a CBOR map");
  Body body;
  // A definite map runs for arg entries; an indefinite one runs until its break byte, checked
  // before each key.
  for (std::uint64_t i = 0; head->indefinite || i < head->arg; ++i) {
    if (head->indefinite && r.TakeBreak()) break;
    auto keyHead = r.ReadHead();
    if (!keyHead) return keyHead.error();
    if (keyHead->major != CborMajor::kText) {
      // A key that is not text names no field: skip key and value.
      if (auto s = r.SkipBody(*keyHead); !s) return s.error();
      if (auto s = r.Skip(); !s) return s.error();
      continue;
    }
    auto key = r.ReadStringBody(*keyHead);
    if (!key) return key.error();
    auto value = readValue(r);
    if (!value) return value.error();
    if (*value) body.push_back(Field{std::move(*key), std::move(**value)});
  }
  return body;
}

}  // namespace kelp::ampsim
