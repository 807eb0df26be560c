/*
 * Formats and writes service log lines: a level filter sits in front of a caller-supplied function
 * that receives whole JSON lines. New parses the level text and wraps the writer in a JsonLogger.
 * Each Debug, Info, Warn or Error call compares its level with the configured one. A message that
 * passes is built with FormatLine, which draws on String, AppendJsonEscaped and UtcTimestamp, and
 * is then handed to the writer under a mutex. UnmarshalText and String convert between level names
 * and the enum in both directions.
 */
#include "log/service_logger.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "core/utf8.h"
#include "platform/clock.h"

namespace kelp::log {
namespace {

// Level and writer are fixed at construction and the mutex is the only state that changes, so one
// shared instance can serve several threads.
class JsonLogger final : public Logger {
 public:
  JsonLogger(LineWriter out, Level level) : out_(std::move(out)), level_(level) {}

  void Debug(std::string_view msg) const override { write(Level::kDebug, msg); }
  void Info(std::string_view msg) const override { write(Level::kInfo, msg); }
  void Warn(std::string_view msg) const override { write(Level::kWarn, msg); }
  void Error(std::string_view msg) const override { write(Level::kError, msg); }

 private:
  void write(Level at, std::string_view msg) const {
    // Level numbers grow with verbosity, so a message is dropped when its number exceeds the
    // configured one. At kWarn (2), Info (3) returns here while Error (1) goes on.
    if (static_cast<int>(level_) < static_cast<int>(at)) return;
    // The line is built and stamped before the lock is taken, so only the writer call is
    // serialized. Two concurrent calls can therefore reach the writer in an order different from
    // their timestamps.
    std::string line = FormatLine(at, msg, UtcTimestamp());
    std::lock_guard lk(mu_);
    out_(line);
  }

  LineWriter out_;
  const Level level_;
  mutable std::mutex mu_;  // one line per write, never interleaved
};

}  // namespace

Result<void> UnmarshalText(std::string_view text, Level& level) {
  // Lower-cases a copy so the match ignores case. The cast to unsigned char keeps tolower defined
  // for bytes above 0x7F.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (lower == "info")
    level = Level::kInfo;
  else if (lower == "warn")
    level = Level::kWarn;
  else if (lower == "debug")
    level = Level::kDebug;
  else if (lower == "error")
    level = Level::kError;
  else
    return Unexpected(kelp::Error("unrecognized log level"));
  return Ok();
}

std::string String(Level level) {
  switch (level) {
    case Level::kError:
      return "error";
    case Level::kWarn:
      return "warn";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
  }
  // Reached only for a value outside the four enumerators, such as an int cast to Level.
  return "";
}

Result<std::shared_ptr<const Logger>> New(LineWriter out, std::string_view levelText) {
  // This default is only the output slot: on a failed parse New returns before the value is used.
  Level level = Level::kInfo;
  if (auto r = UnmarshalText(levelText, level); !r) {
    // The error text is itself laid out as an error-level log line, with the parser's message
    // followed by the rejected text, e.g. "unrecognized log level: Verbose".
    return Unexpected(kelp::Error(fmt::format(R"({{"level":"error","message":"{}: {}","ts":"{}"}})",
                                              r.error().Message(), levelText, UtcTimestamp())));
  }
  // Converted to a pointer to const, so holders can reach only the const logging methods.
  return std::shared_ptr<const Logger>(std::make_shared<JsonLogger>(std::move(out), level));
}

std::string FormatLine(Level level, std::string_view msg, std::string_view ts) {
  std::string line = R"({"level":")" + String(level) + R"(","message":")";
  AppendJsonEscaped(line, msg);
  line += R"(","ts":")";
  line += ts;
  line += "\"}\n";
  return line;
}

std::string UtcTimestamp() {
  const platform::CivilTime t = platform::UtcTime(std::chrono::system_clock::now());
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", t.year, t.month, t.day,
                                t.hour, t.minute, t.second);
  // A whole second gets no fraction. Otherwise nanos is padded to nine digits and the trailing
  // zeros are cut, e.g. 120000000 gives "120000000" and then ".12".
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09d}", t.nanos);
    // Because nanos is non-zero, at least one digit is not '0', so the cut never empties the
    // fraction.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.' + frac;
  }
  return out + 'Z';
}

void AppendJsonEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 upward start a multi-byte sequence. A length of 0 from Utf8ScalarLength is
    // treated as invalid, and only that one byte is consumed.
    if (c >= 0x80) {
      const std::size_t n = Utf8ScalarLength(s.substr(i));
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out += (s[i + 2] & 1) ? "\\u2029" : "\\u2028";
        i += 3;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}

}  // namespace kelp::log
