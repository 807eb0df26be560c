#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelp::log {

// Verbosity of the service logger; higher is more verbose.
enum class Level : int { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4 };

// Parses a level name in any letter case ("info", "WARN", ...).
// Fails with "unrecognized log level", leaving `level` unchanged.
Result<void> UnmarshalText(std::string_view text, Level& level);

// "error", "warn", "info", "debug"; the empty text for any other value.
std::string String(Level level);

// The service logger: one JSON object per line ("level", "message", "ts").
// Implementations are immutable after construction and safe to call from any thread.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(std::string_view msg) const = 0;
  virtual void Info(std::string_view msg) const = 0;
  virtual void Warn(std::string_view msg) const = 0;
  virtual void Error(std::string_view msg) const = 0;
};

// Receives each complete line (with its "\n") in one call.
using LineWriter = std::function<void(std::string_view)>;

// Builds a logger writing through `out` at the level named by `levelText`.
// An unknown level fails with a JSON-shaped error text stamped with the current UTC time.
Result<std::shared_ptr<const Logger>> New(LineWriter out, std::string_view levelText);

// The JSON line for one entry, without writing it (exposed for tests).
std::string FormatLine(Level level, std::string_view msg, std::string_view ts);

// The current UTC time as year-month-dayThh:mm:ss, a fraction of up to nine digits
// with trailing zeros removed (no point when zero), and Z.
std::string UtcTimestamp();

// Appends `s` as the contents of a JSON string (no quotes), escaping \" \\ \n \r \t,
// other control characters as \u00XX, <, > and & as \u003c \u003e \u0026, U+2028 and
// U+2029 as \u2028 and \u2029; invalid UTF-8 becomes \ufffd.
void AppendJsonEscaped(std::string& out, std::string_view s);

}  // namespace kelp::log
