#pragma once

// Minimal CBOR (RFC 8949) for management message bodies.
//
// CborWriter emits exactly the subset the bodies use, byte for byte: definite-length
// maps, text and byte strings, shortest-form integers and null. CborReader walks any
// well-formed item (indefinite lengths, tags, floats, nested containers) so a decoder
// can skip what it does not know; it never reads past its input and never validates
// text strings as UTF-8 (names travel in other encodings). Both are plain values,
// not thread-safe, and hold no global state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::nmp {

enum class CborMajor : std::uint8_t {
  kUnsigned = 0,
  kNegative = 1,
  kBytes = 2,
  kText = 3,
  kArray = 4,
  kMap = 5,
  kTag = 6,
  kSimple = 7,  // simple values and floats
};

class CborWriter {
 public:
  void MapHead(std::uint64_t count) { head(CborMajor::kMap, count); }
  void Uint(std::uint64_t v) { head(CborMajor::kUnsigned, v); }
  void Int(std::int64_t v);
  void Text(std::string_view s);
  void ByteString(ByteView b);
  void Null() { out_.push_back(0xF6); }

  const Bytes& Out() const { return out_; }
  Bytes Take() { return std::move(out_); }

 private:
  void head(CborMajor major, std::uint64_t v);
  Bytes out_;
};

// The initial byte of an item and its argument.
struct CborHead {
  CborMajor major;
  std::uint8_t info;        // low five bits of the initial byte
  std::uint64_t arg;        // value, length or count; 0 when indefinite
  bool indefinite = false;  // info 31 on a string, array or map
};

class CborReader {
 public:
  explicit CborReader(ByteView data) : data_(data) {}

  bool AtEnd() const { return pos_ >= data_.size(); }
  std::size_t Pos() const { return pos_; }

  // Reads the next head without consuming anything it announces.
  Result<CborHead> ReadHead();
  // True (and consumed) when the next byte is the break code 0xFF.
  bool TakeBreak();
  // Reads a text or byte string whose head was just read (definite or chunked).
  Result<std::string> ReadStringBody(const CborHead& h);
  // Skips one whole item, head included.
  Result<void> Skip() { return skip(0); }
  // Skips the content announced by a head that was just read.
  Result<void> SkipBody(const CborHead& h) { return skipBody(h, 0); }

 private:
  Result<void> skip(int depth);
  Result<void> skipBody(const CborHead& h, int depth);

  ByteView data_;
  std::size_t pos_ = 0;
};

// "unsigned integer", "text string", ... for error texts.
std::string_view CborTypeName(CborMajor major, std::uint8_t info);

}  // namespace kelp::nmp
