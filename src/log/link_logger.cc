#include "log/link_logger.h"

#include <chrono>
#include <ctime>

#include "core/console.h"

namespace kelp::log {
namespace {

constexpr std::string_view kLower[] = {"debug", "info", "warn", "error"};
constexpr std::string_view kUpper[] = {"DEBUG", "INFO", "WARN", "ERROR"};

LinkLogger::Level ParseFileLevel(std::string_view text) {
  if (text == "debug") return LinkLogger::Level::kDebug;
  if (text == "warn") return LinkLogger::Level::kWarn;
  if (text == "error") return LinkLogger::Level::kError;
  return LinkLogger::Level::kInfo;
}

}  // namespace

std::shared_ptr<LinkLogger> LinkLogger::Create(const std::string& fileName, std::string_view levelText,
                                               RotateSettings settings) {
  auto logger = std::make_shared<LinkLogger>(fileName, ParseFileLevel(levelText), settings);
  logger->Info("================== DefaultLogger init success=====================");
  return logger;
}

LinkLogger::LinkLogger(const std::string& fileName, Level fileLevel, RotateSettings settings)
    : file_(fileName, settings), fileLevel_(fileLevel) {}

void LinkLogger::log(Level level, std::string_view msg, std::string_view fields) {
  const std::string time = LocalTimestamp();
  const auto idx = static_cast<int>(level);
  if (level >= fileLevel_) (void)file_.Write(Encode(time, kLower[idx], msg, fields));
  console::Write(Encode(time, kUpper[idx], msg, fields));
}

std::string LinkLogger::Encode(std::string_view time, std::string_view level, std::string_view msg,
                               std::string_view fields) {
  std::string line;
  line.reserve(time.size() + level.size() + msg.size() + fields.size() + 4);
  line.append(time).append("\t").append(level).append("\t").append(msg);
  if (!fields.empty()) line.append("\t").append(fields);
  line += '\n';
  return line;
}

std::string LinkLogger::LocalTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string zone = "Z";
  if (tm.tm_gmtoff != 0) {
    const long off = tm.tm_gmtoff / 60;
    const long a = off < 0 ? -off : off;
    zone = fmt::format("{}{:02d}{:02d}", off < 0 ? '-' : '+', a / 60, a % 60);
  }
  return fmt::format("{}.{:03d}{}", base, ms, zone);
}

}  // namespace kelp::log
