#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

#include "log/rotating_file.h"

namespace kelp::log {

// The amplifier link's logger. Every entry goes to two sinks, file first:
//   file    - the rotating file, entries at or above the level given at creation,
//             "time<TAB>level<TAB>message[<TAB>fields]\n" with the level in lower case;
//   console - standard output (through the console writer), every level, level in upper case.
// The time is local, YYYY-MM-DDThh:mm:ss.mmm and the offset as +hhmm or -hhmm (Z for a
// zero offset).
// Thread-safe; lines never interleave within one destination.
class LinkLogger {
 public:
  // `levelText` is "debug", "info", "warn" or "error" (exact); anything else means info.
  // Construction does not fail: a file that cannot be written only loses its lines.
  static std::shared_ptr<LinkLogger> Create(const std::string& fileName, std::string_view levelText,
                                            RotateSettings settings = {});

  // `fields`, when not empty, is one JSON object appended as a last column.
  void Debug(std::string_view msg, std::string_view fields = {}) {
    log(Level::kDebug, msg, fields);
  }
  void Info(std::string_view msg, std::string_view fields = {}) { log(Level::kInfo, msg, fields); }
  void Warn(std::string_view msg, std::string_view fields = {}) { log(Level::kWarn, msg, fields); }
  void Error(std::string_view msg, std::string_view fields = {}) {
    log(Level::kError, msg, fields);
  }

  // Formatting front ends: the message is the template formatted with its arguments.
  template <typename... A>
  void Debugf(fmt::format_string<A...> f, A&&... a) {
    Debug(fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void Infof(fmt::format_string<A...> f, A&&... a) {
    Info(fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void Warnf(fmt::format_string<A...> f, A&&... a) {
    Warn(fmt::format(f, std::forward<A>(a)...));
  }
  template <typename... A>
  void Errorf(fmt::format_string<A...> f, A&&... a) {
    Error(fmt::format(f, std::forward<A>(a)...));
  }

  enum class Level { kDebug, kInfo, kWarn, kError };

  // One encoded line (exposed for tests).
  static std::string Encode(std::string_view time, std::string_view level, std::string_view msg,
                            std::string_view fields);
  // The current local time in the entry layout.
  static std::string LocalTimestamp();

  LinkLogger(const std::string& fileName, Level fileLevel, RotateSettings settings);

 private:
  void log(Level level, std::string_view msg, std::string_view fields);

  RotatingFile file_;
  const Level fileLevel_;
};

}  // namespace kelp::log
