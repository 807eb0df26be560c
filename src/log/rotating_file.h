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
  // Moves the full file to its rotated name; tests make it fail.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::rename(from, to, ec);
        return ec;
      };
};

// An append-only log file that moves itself aside when full: "dir/base.ext" becomes
// "dir/base-YYYY-MM-DDThh-mm-ss.mmm.ext" (UTC time of rotation) and a new file begins.
// After each rotation the oldest rotated files beyond maxBackups, and those older than
// maxAge, are deleted. The file is opened on the first write. Thread-safe.
//
// A file that cannot be renamed (Windows refuses while a viewer such as
// "Get-Content -Wait" holds it open) is copied to the rotated name and emptied instead;
// if that fails too, writing goes on at the end of the full file, the console says so
// once, and rotation is tried again after every further eighth of maxBytes. Lines are
// never dropped for a failed rotation.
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
  std::error_code moveAside(const std::filesystem::path& target);
  void removeOldBackups();

  const std::filesystem::path path_;
  const RotateSettings settings_;
  std::mutex mu_;
  std::FILE* file_ = nullptr;  // guarded by mu_
  std::size_t size_ = 0;       // guarded by mu_
  std::size_t rotateAt_;       // guarded by mu_; the size from which to rotate
  bool rotateFailed_ = false;  // guarded by mu_; reported, and not yet rotated since
};

}  // namespace kelp::log
