#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/result.h"

namespace kelp::log {

struct RotateSettings {
  std::size_t maxBytes = 5 * 1024 * 1024;  // rotate before a write would pass this size
  std::size_t maxBackups = 3;              // rotated files kept
  std::chrono::hours maxAge{7 * 24};       // rotated files older than this are removed
  // The time that names a rotated file and dates the age limit; tests set their own.
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
};

// An append-only log file that moves itself aside when full: "dir/base.ext" becomes
// "dir/base-YYYY-MM-DDThh-mm-ss.mmm.ext" (UTC time of rotation) and a new file begins.
// After each rotation the oldest rotated files beyond maxBackups, and those older than
// maxAge, are deleted. The file is opened on the first write. Thread-safe.
class RotatingFile {
 public:
  explicit RotatingFile(std::filesystem::path path, RotateSettings settings = {});
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  Result<void> Write(std::string_view data);

 private:
  Result<void> openExisting();
  Result<void> rotate();
  void removeOldBackups();

  const std::filesystem::path path_;
  const RotateSettings settings_;
  std::mutex mu_;
  std::FILE* file_ = nullptr;  // guarded by mu_
  std::size_t size_ = 0;       // guarded by mu_
};

}  // namespace kelp::log
