#include "hex/intel_hex.h"

#include <fmt/format.h>

#include <array>

namespace kelp::hex {
namespace {

// ':' + 2 hex digits for each of count, address (2), type, 255 data bytes, checksum.
constexpr std::size_t kMaxRecordChars = 1 + 2 * (1 + 2 + 1 + 255 + 1);

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtSegmentAddress = 0x02,
  kExtLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Feeds records one line at a time and keeps the addressing state between them.
class Parser {
 public:
  // Returns true once the end-of-file record has been read.
  Result<bool> Line(std::string_view raw) {
    ++lineNo_;
    std::string_view line = trim(raw);
    if (line.empty()) return false;
    if (line.size() > kMaxRecordChars) return fail("record too long");
    if (line[0] != ':') return fail("record does not start with ':'");
    line.remove_prefix(1);
    if (line.size() % 2 != 0) return fail("odd number of hex digits");
    std::array<std::uint8_t, (kMaxRecordChars - 1) / 2> rec{};
    const std::size_t n = line.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      int hi = hexValue(line[2 * i]);
      int lo = hexValue(line[2 * i + 1]);
      if (hi < 0 || lo < 0) return fail("invalid hex digit");
      rec[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (n < 5) return fail("record too short");
    const std::size_t count = rec[0];
    if (n != count + 5) return fail("byte count does not match the record length");
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + rec[i]);
    if (sum != 0) return fail("checksum mismatch");
    const std::uint16_t offset = static_cast<std::uint16_t>(rec[1] << 8 | rec[2]);
    const ByteView data(rec.data() + 4, count);
    return record(rec[3], offset, data);
  }

  Result<MemImage> Finish(bool sawEnd) {
    if (!sawEnd) return Error(fmt::format("line {}: missing end-of-file record", lineNo_));
    return std::move(image_);
  }

  std::size_t LineNo() const { return lineNo_; }

 private:
  Result<bool> record(std::uint8_t type, std::uint16_t offset, ByteView data) {
    switch (type) {
      case kData: {
        auto added = image_.Add(static_cast<std::uint32_t>(base_ + offset), data);
        if (!added) return fail(added.error().msg);
        return false;
      }
      case kEndOfFile:
        if (!data.empty() || offset != 0) return fail("malformed end-of-file record");
        return true;
      case kExtSegmentAddress:
        if (data.size() != 2 || offset != 0)
          return fail("malformed extended segment address record");
        base_ = std::uint64_t{static_cast<std::uint16_t>(data[0] << 8 | data[1])} << 4;
        return false;
      case kExtLinearAddress:
        if (data.size() != 2 || offset != 0)
          return fail("malformed extended linear address record");
        base_ = std::uint64_t{static_cast<std::uint16_t>(data[0] << 8 | data[1])} << 16;
        return false;
      case kStartLinearAddress:
        if (data.size() != 4 || offset != 0) return fail("malformed start linear address record");
        return false;
      default:
        return fail(fmt::format("unsupported record type {:02X}", type));
    }
  }

  Error fail(std::string_view what) const {
    return Error(fmt::format("line {}: {}", lineNo_, what));
  }

  MemImage image_;
  std::uint64_t base_ = 0;  // from the last 02 or 04 record
  std::size_t lineNo_ = 0;
};

// Splits text into lines for the parser, carrying an unfinished last line
// to the next call. Lines longer than any record are refused as soon as they grow too long.
class LineFeeder {
 public:
  // Returns true once the end-of-file record has been read.
  Result<bool> Feed(std::string_view text) {
    while (!text.empty()) {
      auto nl = text.find('\n');
      pending_.append(text.substr(0, nl));
      if (pending_.size() > kMaxLineChars) {
        return Error(fmt::format("line {}: record too long", parser_.LineNo() + 1));
      }
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
      auto done = flush();
      if (!done || *done) return done;
    }
    return false;
  }

  // The image, after the unfinished last line unless the end-of-file record was read.
  Result<MemImage> Finish() {
    if (!sawEnd_ && !pending_.empty()) {
      auto done = flush();
      if (!done) return done.error();
    }
    return parser_.Finish(sawEnd_);
  }

 private:
  // The longest record with some room for surrounding whitespace.
  static constexpr std::size_t kMaxLineChars = kMaxRecordChars + 256;

  Result<bool> flush() {
    auto done = parser_.Line(pending_);
    pending_.clear();
    if (done && *done) sawEnd_ = true;
    return done;
  }

  Parser parser_;
  std::string pending_;
  bool sawEnd_ = false;
};

}  // namespace

Result<MemImage> ParseIntelHex(std::string_view text) {
  LineFeeder f;
  auto done = f.Feed(text);
  if (!done) return done.error();
  return f.Finish();
}

Result<MemImage> ParseIntelHex(std::istream& in) {
  LineFeeder f;
  std::array<char, 64 * 1024> chunk;
  while (in) {
    in.read(chunk.data(), chunk.size());
    auto done = f.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    if (!done) return done.error();
    if (*done) return f.Finish();
  }
  if (in.bad()) return Error("read error");
  return f.Finish();
}

}  // namespace kelp::hex
