/*
 * Encodes the CBOR subset the writer needs, and decodes heads, strings and whole items for
 * skipping; every malformed or truncated input is reported as a "cbor: ..." error. CborReader
 * keeps one position in data_, which ReadHead, TakeBreak, ReadStringBody and the skip functions
 * all advance. A caller therefore reads a head and hands it to ReadStringBody or SkipBody before
 * reading the next one.
 */
#include "nmp/cbor.h"

#include <fmt/format.h>

namespace kelp::nmp {
namespace {

constexpr int kMaxDepth = 32;  // bounds the recursion of Skip on hostile input
constexpr std::uint8_t kBreak = 0xFF;

Error cborError(std::string_view what) { return Error(fmt::format("cbor: {}", what)); }

}  // namespace

void CborWriter::head(CborMajor major, std::uint64_t v) {
  // The major type sits in the top three bits. Arguments below 24 go into the low five bits;
  // larger ones go into 1, 2, 4 or 8 big-endian bytes flagged by info 24 to 27, so 256 becomes
  // 0x19 0x01 0x00.
  const auto m = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
  if (v < 24) {
    out_.push_back(static_cast<std::uint8_t>(m | v));
    return;
  }
  int n;
  std::uint8_t info;
  if (v <= 0xFF) {
    n = 1, info = 24;
  } else if (v <= 0xFFFF) {
    n = 2, info = 25;
  } else if (v <= 0xFFFFFFFFull) {
    n = 4, info = 26;
  } else {
    n = 8, info = 27;
  }
  out_.push_back(static_cast<std::uint8_t>(m | info));
  for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void CborWriter::Int(std::int64_t v) {
  if (v >= 0) {
    head(CborMajor::kUnsigned, static_cast<std::uint64_t>(v));
  } else {
    // -1 - v without overflow for INT64_MIN.
    head(CborMajor::kNegative, ~static_cast<std::uint64_t>(v));
  }
}

void CborWriter::Text(std::string_view s) {
  head(CborMajor::kText, s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

void CborWriter::ByteString(ByteView b) {
  head(CborMajor::kBytes, b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

Result<CborHead> CborReader::ReadHead() {
  if (pos_ >= data_.size()) return cborError("unexpected end of data");
  const std::uint8_t ib = data_[pos_++];
  CborHead h{static_cast<CborMajor>(ib >> 5), static_cast<std::uint8_t>(ib & 0x1F), 0};
  if (h.info < 24) {
    h.arg = h.info;
    return h;
  }
  // Info 31 means indefinite length and is allowed only on strings, arrays and maps. On an integer
  // such as 0x3F, or as a lone break byte 0xFF, it is an error.
  if (h.info == 31) {
    const bool container = h.major == CborMajor::kBytes || h.major == CborMajor::kText ||
                           h.major == CborMajor::kArray || h.major == CborMajor::kMap;
    if (!container) return cborError("invalid indefinite-length item");
    h.indefinite = true;
    return h;
  }
  if (h.info > 27) return cborError("invalid additional information");
  // Info 24 to 27 gives 1, 2, 4 or 8 argument bytes; info 28 to 30 was rejected above.
  const std::size_t n = std::size_t{1} << (h.info - 24);
  if (data_.size() - pos_ < n) return cborError("unexpected end of data");
  for (std::size_t i = 0; i < n; ++i) h.arg = (h.arg << 8) | data_[pos_++];
  return h;
}

bool CborReader::TakeBreak() {
  if (pos_ < data_.size() && data_[pos_] == kBreak) {
    ++pos_;
    return true;
  }
  return false;
}

Result<std::string> CborReader::ReadStringBody(const CborHead& h) {
  if (!h.indefinite) {
    // Comparing against the remaining byte count, rather than adding to pos_, keeps a length such
    // as 2^64-1 from wrapping.
    if (h.arg > data_.size() - pos_) return cborError("unexpected end of data");
    std::string s(data_.begin() + pos_, data_.begin() + pos_ + h.arg);
    pos_ += h.arg;
    return s;
  }
  std::string s;
  while (!TakeBreak()) {
    auto chunk = ReadHead();
    if (!chunk) return chunk.error();
    // Chunks must be definite strings of the same major type, so the recursion below goes only one
    // level deep. A text chunk inside a byte string fails here.
    if (chunk->major != h.major || chunk->indefinite)
      return cborError("invalid chunk in indefinite-length string");
    auto part = ReadStringBody(*chunk);
    if (!part) return part.error();
    s += *part;
  }
  return s;
}

Result<void> CborReader::skip(int depth) {
  auto h = ReadHead();
  if (!h) return h.error();
  return skipBody(*h, depth);
}

Result<void> CborReader::skipBody(const CborHead& h, int depth) {
  // The depth is checked before anything is consumed. A hundred nested one-element arrays fail
  // when the item at depth 32, the 33rd level, is reached.
  if (depth >= kMaxDepth) return cborError("exceeded maximum nesting level");
  switch (h.major) {
    case CborMajor::kUnsigned:
    case CborMajor::kNegative:
    case CborMajor::kSimple:
      return Ok();
    case CborMajor::kBytes:
    case CborMajor::kText: {
      auto s = ReadStringBody(h);
      if (!s) return s.error();
      return Ok();
    }
    case CborMajor::kTag:
      return skip(depth + 1);
    case CborMajor::kArray:
    case CborMajor::kMap: {
      const std::uint64_t per = h.major == CborMajor::kMap ? 2 : 1;
      if (h.indefinite) {
        // An unterminated container runs into the end of the data, where ReadHead fails, so the
        // loop ends.
        while (!TakeBreak()) {
          for (std::uint64_t k = 0; k < per; ++k) {
            if (auto r = skip(depth + 1); !r) return r;
          }
        }
        return Ok();
      }
      // Every item takes at least one byte, so a count beyond the input is truncated data;
      // checking first keeps a huge announced count from looping for long.
      if (h.arg > (data_.size() - pos_) / per) return cborError("unexpected end of data");
      // h.arg is at most the remaining bytes divided by per, so h.arg * per cannot overflow.
      for (std::uint64_t i = 0; i < h.arg * per; ++i) {
        if (auto r = skip(depth + 1); !r) return r;
      }
      return Ok();
    }
  }
  return cborError("invalid item");
}

std::string_view CborTypeName(CborMajor major, std::uint8_t info) {
  switch (major) {
    case CborMajor::kUnsigned:
      return "positive integer";
    case CborMajor::kNegative:
      return "negative integer";
    case CborMajor::kBytes:
      return "byte string";
    case CborMajor::kText:
      return "text string";
    case CborMajor::kArray:
      return "array";
    case CborMajor::kMap:
      return "map";
    case CborMajor::kTag:
      return "tag";
    case CborMajor::kSimple:
      // Info 20 and 21 are false and true, and 25 to 27 are half, single and double floats. Info
      // 24 and the other values fall through to a generic simple value.
      if (info == 20 || info == 21) return "boolean";
      if (info == 22) return "null";
      if (info == 23) return "undefined";
      if (info >= 25 && info <= 27) return "floating-point number";
      return "simple value";
  }
  return "unknown";
}

}  // namespace kelp::nmp
