/*
 * Appends lines to one log file under a mutex. When the next write would pass the limit, it moves
 * the file aside under a UTC-stamped name and starts an empty one. Write opens the file lazily
 * through openExisting and rotates through rotate, which uses moveAside and then removeOldBackups
 * to prune by count and age. size_ tracks the bytes in the current file and rotateAt_ the
 * threshold, which a failed rotation raises just past the current size.
 */
#include "log/rotating_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "core/console.h"
#include "platform/clock.h"

namespace kelp::log {
namespace fs = std::filesystem;
namespace {

std::string RotatedName(const fs::path& path, std::chrono::system_clock::time_point now) {
  // UTC time, so "base.ext" becomes "base-YYYY-MM-DDThh-mm-ss.mmm.ext" whatever the local offset.
  const platform::CivilTime t = platform::UtcTime(now);
  return fmt::format("{}-{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}{}", path.stem().string(),
                     t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanos / 1000000,
                     path.extension().string());
}

// Parses the UTC time out of a rotated file name; false if the name is not one of ours.
bool ParseRotatedTime(std::string_view name, std::string_view prefix, std::string_view ext,
                      std::chrono::system_clock::time_point& out) {
  // The prefix is the stem plus "-", so files of another base, such as "other-...", are not
  // counted.
  if (name.size() <= prefix.size() + ext.size() || !name.starts_with(prefix) ||
      !name.ends_with(ext))
    return false;
  std::string stamp(name.substr(prefix.size(), name.size() - prefix.size() - ext.size()));
  platform::CivilTime t;
  int ms = 0;
  // The stamp must be exactly 23 characters, the length of YYYY-MM-DDThh-mm-ss.mmm, and all seven
  // numbers must parse.
  if (stamp.size() != 23 || std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d", &t.year,
                                        &t.month, &t.day, &t.hour, &t.minute, &t.second, &ms) != 7)
    return false;
  t.nanos = ms * 1000000L;
  out = platform::FromUtcTime(t);
  return true;
}

}  // namespace

RotatingFile::RotatingFile(fs::path path, RotateSettings settings)
    : path_(std::move(path)), settings_(settings), rotateAt_(settings_.maxBytes) {}

RotatingFile::~RotatingFile() {
  if (file_) std::fclose(file_);
}

Result<void> RotatingFile::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  // A write bigger than the whole limit could not fit even in a fresh file, so it is refused
  // before the file is opened.
  if (data.size() > settings_.maxBytes)
    return Unexpected(Error(fmt::format("write length {} exceeds maximum file size {}", data.size(),
                                        settings_.maxBytes)));
  if (!file_) {
    if (auto r = openExisting(); !r) return r;
  }
  // The test is strictly greater: 90 bytes plus 10 fills the file to exactly maxBytes 100 without
  // rotating, and one more byte rotates.
  if (size_ + data.size() > rotateAt_) {
    if (auto r = rotate(); !r) return r;
  }
  // Each write is flushed before the lock is released, and size_ grows only when both the write
  // and the flush succeed.
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size() || std::fflush(file_) != 0)
    return Unexpected(Error(std::string("write log file: ") + std::strerror(errno)));
  size_ += data.size();
  return Ok();
}

Result<void> RotatingFile::openExisting() {
  std::error_code ec;
  // Errors from creating the directory are ignored; fopen then reports any real failure.
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
  file_ = std::fopen(path_.string().c_str(), "ab");
  if (!file_) return Unexpected(Error(std::string("open log file: ") + std::strerror(errno)));
  const auto sz = fs::file_size(path_, ec);
  // An unreadable size counts as 0, which delays the first rotation.
  size_ = ec ? 0 : static_cast<std::size_t>(sz);
  return Ok();
}

Result<void> RotatingFile::rotate() {
  // Closed before the move, since both rename and copy act on the path.
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  // Two rotations within one millisecond would share a name; never overwrite a backup.
  auto when = settings_.clock();
  fs::path target = path_.parent_path() / RotatedName(path_, when);
  // Each taken name pushes the stamp on by one millisecond until a free name is found.
  while (fs::exists(target, ec)) {
    when += std::chrono::milliseconds(1);
    target = path_.parent_path() / RotatedName(path_, when);
  }
  if (const auto failed = moveAside(target)) {
    // Keep writing to the full file rather than losing lines.
    file_ = std::fopen(path_.string().c_str(), "ab");
    if (!file_) return Unexpected(Error(std::string("open log file: ") + std::strerror(errno)));
    // Rotation is retried after another eighth of maxBytes, at least one byte. With maxBytes 16
    // and 14 bytes written, the threshold becomes 16.
    rotateAt_ = size_ + std::max<std::size_t>(settings_.maxBytes / 8, 1);
    // The failure is reported once, until a rotation succeeds.
    if (!rotateFailed_) {
      rotateFailed_ = true;
      console::Line(fmt::format("log file {} cannot be rotated ({}); writing on at its end",
                                path_.string(), failed.message()));
    }
    return Ok();
  }
  // "wb" truncates the file, which empties it when moveAside copied it instead of renaming it.
  file_ = std::fopen(path_.string().c_str(), "wb");
  if (!file_) return Unexpected(Error(std::string("open log file: ") + std::strerror(errno)));
  size_ = 0;
  rotateAt_ = settings_.maxBytes;
  rotateFailed_ = false;
  // Pruning runs only after a successful rotation, so the new backup counts toward maxBackups.
  removeOldBackups();
  return Ok();
}

// Rename, or else copy and let the caller empty the file (opening it for writing does):
// a reader that shares writing but not deleting blocks the one, never the other.
std::error_code RotatingFile::moveAside(const fs::path& target) {
  const std::error_code renamed = settings_.rename(path_, target);
  if (!renamed) return {};
  std::error_code ec;
  // copy_file with default options does not overwrite an existing target.
  if (fs::copy_file(path_, target, ec)) return {};
  // A failed copy's target is removed, and the rename's error is the one reported.
  fs::remove(target, ec);
  return renamed;
}

void RotatingFile::removeOldBackups() {
  const std::string prefix = path_.stem().string() + "-";
  const std::string ext = path_.extension().string();
  // A bare file name means the current directory.
  const fs::path dir = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  struct Backup {
    fs::path path;
    std::chrono::system_clock::time_point time;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::chrono::system_clock::time_point t;
    if (entry.is_regular_file(ec) &&
        ParseRotatedTime(entry.path().filename().string(), prefix, ext, t))
      backups.push_back({entry.path(), t});
  }
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.time > b.time; });
  const auto cutoff = settings_.clock() - settings_.maxAge;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    // With maxBackups 3, the fourth and later backups in this order are removed, as is any backup
    // older than the clock minus maxAge.
    if (i >= settings_.maxBackups || backups[i].time < cutoff) fs::remove(backups[i].path, ec);
  }
}

}  // namespace kelp::log
