/*
 * Writes a JSON-lines log of what the simulator receives. Each line is an object that starts with
 * milliseconds since Open, followed by either a request's header fields with its decoded body (or
 * the decode error) and raw hex, a console line, or an error with its raw bytes. Until Open
 * succeeds every entry is dropped. One mutex serializes Open, each write and the destructor, and
 * every line is flushed at once.
 */
#include "request_log.h"

#include <cerrno>
#include <cstring>

namespace kelp::ampsim {

namespace {

// A strict UTF-8 check that rejects overlong forms, surrogates, code points above U+10FFFF, bad
// lead bytes and missing continuation bytes; n is the number of continuation bytes expected.
bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs n + 1 bytes; for example, with two bytes left and n = 2 the check fails.
    if (n >= s.size() - i) return false;  // truncated sequence
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point each length may encode, so C0 80 (zero in two bytes) is refused.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

// Numbers stay numbers, valid text becomes a string, invalid text becomes {"hex": ...} and byte
// strings become hex. Keys keep body order; a repeated key keeps its first position and takes the
// last value.
nlohmann::ordered_json BodyToJson(const Body& body) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Field& f : body) {
    nlohmann::ordered_json v;
    if (const auto* n = std::get_if<std::int64_t>(&f.value)) {
      v = *n;
    } else if (const auto* t = std::get_if<Text>(&f.value)) {
      if (isValidUtf8(t->bytes)) {
        v = t->bytes;
      } else {
        v = {{"hex", HexString(ToBytes(t->bytes))}};
      }
    } else if (const auto* b = std::get_if<Bytes>(&f.value)) {
      v = HexString(*b);
    }  // null stays null
    out[f.key] = std::move(v);
  }
  return out;
}

RequestLog::~RequestLog() {
  std::lock_guard lk(mu);
  if (file) std::fclose(file);
}

Result<void> RequestLog::Open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return Error("cannot open request log " + path + ": " + std::strerror(errno));
  std::lock_guard lk(mu);
  // Reopening replaces any earlier file and restarts the millisecond clock.
  if (file) std::fclose(file);
  file = f;
  start = std::chrono::steady_clock::now();
  return Ok();
}

void RequestLog::Request(const nmp::NmpHdr& hdr, const Result<Body>& body, ByteView raw) {
  nlohmann::ordered_json line = {{"op", hdr.Op},   {"group", hdr.Group}, {"id", hdr.Id},
                                 {"seq", hdr.Seq}, {"flags", hdr.Flags}, {"len", hdr.Len}};
  if (body) {
    line["body"] = BodyToJson(*body);
  } else {
    line["bodyError"] = body.error().Message();
  }
  line["raw"] = HexString(raw);
  write(std::move(line));
}

void RequestLog::Console(std::string_view line) { write({{"console", std::string(line)}}); }

void RequestLog::Bad(std::string_view error, ByteView raw) {
  write({{"error", std::string(error)}, {"raw", HexString(raw)}});
}

void RequestLog::write(nlohmann::ordered_json line) {
  std::lock_guard lk(mu);
  if (!file) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  nlohmann::ordered_json out = {{"ms", ms}};
  // ms is placed first; update copies the entry's fields after it, so a field named ms would
  // overwrite it.
  out.update(line);
  // Console lines may hold any bytes; invalid UTF-8 becomes U+FFFD instead of throwing.
  const std::string text =
      out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace kelp::ampsim
