/*
 * Writes each log entry to the rotating file and to the console, using one timestamp for both.
 * Create parses the file level and logs a startup line. log encodes the line once per level
 * spelling and filters only the file sink by level.
 */
#include "log/link_logger.h"

#include <chrono>

#include "core/console.h"
#include "platform/clock.h"

namespace kelp::log {
namespace {

// Indexed by the Level enum's value, so their order must match kDebug, kInfo, kWarn, kError.
constexpr std::string_view kLower[] = {"debug", "info", "warn", "error"};
constexpr std::string_view kUpper[] = {"DEBUG", "INFO", "WARN", "ERROR"};

// Matching is exact and case-sensitive: "Debug" or "trace" fall through to info.
LinkLogger::Level ParseFileLevel(std::string_view text) {
  if (text == "debug") return LinkLogger::Level::kDebug;
  if (text == "warn") return LinkLogger::Level::kWarn;
  if (text == "error") return LinkLogger::Level::kError;
  return LinkLogger::Level::kInfo;
}

}  // namespace

std::shared_ptr<LinkLogger> LinkLogger::Create(const std::string& fileName,
                                               std::string_view levelText,
                                               RotateSettings settings) {
  auto logger = std::make_shared<LinkLogger>(fileName, ParseFileLevel(levelText), settings);
  // Logged at info, so a file level of warn or error keeps this line out of the file while the
  // console still shows it.
  logger->Info("================== DefaultLogger init success=====================");
  return logger;
}

LinkLogger::LinkLogger(const std::string& fileName, Level fileLevel, RotateSettings settings)
    : file_(fileName, settings), fileLevel_(fileLevel) {}

void LinkLogger::log(Level level, std::string_view msg, std::string_view fields) {
  // Taken once so that both sinks carry the same time for one entry.
  const std::string time = LocalTimestamp();
  const auto idx = static_cast<int>(level);
  // The write result is dropped, so a file failure never stops the console line.
  if (level >= fileLevel_) (void)file_.Write(Encode(time, kLower[idx], msg, fields));
  console::Write(Encode(time, kUpper[idx], msg, fields));
}

std::string LinkLogger::Encode(std::string_view time, std::string_view level, std::string_view msg,
                               std::string_view fields) {
  std::string line;
  // The four extra bytes cover at most three tabs and the newline.
  line.reserve(time.size() + level.size() + msg.size() + fields.size() + 4);
  line.append(time).append("\t").append(level).append("\t").append(msg);
  if (!fields.empty()) line.append("\t").append(fields);
  line += '\n';
  return line;
}

std::string LinkLogger::LocalTimestamp() {
  const platform::CivilTime t = platform::LocalTime(std::chrono::system_clock::now());
  std::string zone = "Z";
  if (t.utcOffset != 0) {
    // utcOffset is taken as seconds and off is minutes, so 19800 gives +0530 and -18000 gives
    // -0500.
    const long off = t.utcOffset / 60;
    const long a = off < 0 ? -off : off;
    zone = fmt::format("{}{:02d}{:02d}", off < 0 ? '-' : '+', a / 60, a % 60);
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}{}", t.year, t.month, t.day,
                     t.hour, t.minute, t.second, t.nanos / 1000000, zone);
}

}  // namespace kelp::log
