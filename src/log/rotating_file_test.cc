/*
 * Exercises RotatingFile in per-test temporary directories. The tests cover size limits and the
 * exact threshold, backup naming and pruning, concurrent writes, and the two fallbacks when rename
 * fails. Injected clocks fix the rotated names, and injected rename functions force the copy path
 * and the fully failed path.
 */
#include "log/rotating_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "core/console.h"

namespace kelp::log {
namespace {
namespace fs = std::filesystem;

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("rotate-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Every directory entry except the live file counts as a rotated file.
  std::vector<fs::path> rotated() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != "swdl.log") out.push_back(e.path());
    return out;
  }
  std::string contents(const fs::path& p) const {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir;
};

// A clock that moves on by `step` at every reading, from a fixed instant.
std::function<std::chrono::system_clock::time_point()> steppingClock(
    std::chrono::milliseconds step) {
  // Held by shared_ptr so copies of the returned function advance one shared time. Each reading
  // adds step first, so with step 0 every reading is the start instant.
  auto t = std::make_shared<std::chrono::system_clock::time_point>(
      std::chrono::system_clock::from_time_t(1'700'000'000));
  return [t, step] { return *t += step; };
}

TEST_F(RotatingFileTest, RotatesBeforeExceedingAndKeepsThreeBackups) {
  // Each line is 41 bytes: two make 82, and a third would make 123 > 100. So every file holds two
  // lines, and 20 writes give nine rotations, pruned to three backups.
  RotatingFile f(dir / "swdl.log", {.maxBytes = 100,
                                    .maxBackups = 3,
                                    .maxAge = std::chrono::hours(24 * 7),
                                    .clock = steppingClock(std::chrono::seconds(1))});
  const std::string line(40, 'x');
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(f.Write(line + "\n"));
  EXPECT_LE(fs::file_size(dir / "swdl.log"), 100u);
  auto files = rotated();
  EXPECT_EQ(files.size(), 3u);
  const std::regex name(R"(swdl-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)");
  for (auto& p : files) {
    EXPECT_TRUE(std::regex_match(p.filename().string(), name)) << p;
    // Rotation happens before the write that would overflow, so no line is ever split across
    // files.
    EXPECT_EQ(fs::file_size(p), 82u);  // two whole lines, never split
  }
}

// Rotations within one millisecond get the following free millisecond's name: no backup
// is overwritten.
TEST_F(RotatingFileTest, RotationsInOneMillisecondKeepEveryBackup) {
  RotatingFile f(
      dir / "swdl.log",
      {.maxBytes = 2, .maxBackups = 3, .clock = steppingClock(std::chrono::milliseconds(0))});
  for (const char* text : {"a\n", "b\n", "c\n", "d\n"}) ASSERT_TRUE(f.Write(text));
  std::set<std::pair<std::string, std::string>> got;
  for (auto& p : rotated()) got.insert({p.filename().string(), contents(p)});
  const std::set<std::pair<std::string, std::string>> want = {
      {"swdl-2023-11-14T22-13-20.000.log", "a\n"},
      {"swdl-2023-11-14T22-13-20.001.log", "b\n"},
      {"swdl-2023-11-14T22-13-20.002.log", "c\n"},
  };
  EXPECT_EQ(got, want);
  // d arrives after the third rotation and stays in the live file.
  EXPECT_EQ(contents(dir / "swdl.log"), "d\n");
}

TEST_F(RotatingFileTest, AppendsToExistingFileAndCountsItsSize) {
  { std::ofstream(dir / "swdl.log") << std::string(90, 'a'); }
  RotatingFile f(dir / "swdl.log", {.maxBytes = 100});
  ASSERT_TRUE(f.Write("0123456789"));  // exactly 100: no rotation
  EXPECT_TRUE(rotated().empty());
  // 101 > 100 rotates, so the new file holds only the z.
  ASSERT_TRUE(f.Write("z"));
  EXPECT_EQ(rotated().size(), 1u);
  EXPECT_EQ(fs::file_size(dir / "swdl.log"), 1u);
}

TEST_F(RotatingFileTest, OversizedWriteIsRefused) {
  RotatingFile f(dir / "swdl.log", {.maxBytes = 8});
  // Refused before any file exists.
  auto r = f.Write("123456789");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "write length 9 exceeds maximum file size 8");
}

TEST_F(RotatingFileTest, RemovesBackupsOlderThanMaxAge) {
  { std::ofstream(dir / "swdl-2001-01-01T00-00-00.000.log") << "old"; }
  { std::ofstream(dir / "other-2001-01-01T00-00-00.000.log") << "not ours"; }
  RotatingFile f(dir / "swdl.log", {.maxBytes = 4});
  ASSERT_TRUE(f.Write("abcd"));
  ASSERT_TRUE(f.Write("e"));  // rotates, then cleans up
  std::set<std::string> names;
  for (auto& p : rotated()) names.insert(p.filename().string());
  EXPECT_FALSE(names.count("swdl-2001-01-01T00-00-00.000.log"));
  EXPECT_TRUE(names.count("other-2001-01-01T00-00-00.000.log"));
  // The kept foreign file plus the backup holding "abcd".
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(RotatingFileTest, ConcurrentWritersNeverSplitLines) {
  // 1 MiB is far more than 800 lines of 31 bytes, so nothing rotates and every line lands in one
  // file.
  RotatingFile f(dir / "swdl.log", {.maxBytes = 1 << 20});
  {
    // The jthreads join when this scope ends, so all writes finish before the file is read.
    std::vector<std::jthread> ts;
    for (char c = 'a'; c < 'e'; ++c)
      ts.emplace_back([&f, c] {
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(f.Write(std::string(30, c) + "\n"));
      });
  }
  std::ifstream in(dir / "swdl.log");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // A line mixing characters would mean two writes interleaved.
    EXPECT_EQ(line, std::string(30, line[0]));
  }
  // Four threads times 200 lines each.
  EXPECT_EQ(n, 800);
}

// A file that cannot be renamed (a viewer holds it on Windows) is copied aside and
// emptied: the rotation still happens and no line is lost.
TEST_F(RotatingFileTest, UnrenamableFileIsCopiedAsideAndEmptied) {
  RotateSettings s;
  s.maxBytes = 10;
  s.clock = steppingClock(std::chrono::milliseconds(5));
  // Rename always fails, so moveAside falls back to copying.
  s.rename = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::permission_denied);
  };
  RotatingFile f(dir / "swdl.log", s);
  ASSERT_TRUE(f.Write("aaaaaaaa\n"));
  // 9 bytes, then 9 + 5 > 10 rotates: the copy takes the first line, and reopening with "wb"
  // empties the file for the second.
  ASSERT_TRUE(f.Write("bbbb\n"));
  const auto backups = rotated();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(contents(backups[0]), "aaaaaaaa\n");
  EXPECT_EQ(contents(dir / "swdl.log"), "bbbb\n");
}

// When the file can be neither moved nor copied aside, every line still lands at its
// end, the console says so once, and a later rotation that works starts afresh.
TEST_F(RotatingFileTest, FailedRotationKeepsAppendingAndSaysSoOnce) {
  RotateSettings s;
  s.maxBytes = 16;
  s.clock = steppingClock(std::chrono::milliseconds(5));
  auto blocked = std::make_shared<bool>(true);
  s.rename = [blocked](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (*blocked) {
      // A directory at the target makes copy_file fail as well; the test then expects no backup
      // left behind.
      fs::create_directory(to, ec);  // the copy cannot replace it either
      return std::make_error_code(std::errc::permission_denied);
    }
    fs::rename(from, to, ec);
    return ec;
  };
  RotatingFile f(dir / "swdl.log", s);
  std::string written;
  console::Capture cap;
  for (int i = 0; i < 10; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    // Lines are 7 bytes. The third passes 16 and rotation fails; rotateAt_ becomes 14 + 2, so
    // every later write retries and fails, yet the message appears once.
    ASSERT_TRUE(f.Write(line));
    written += line;
  }
  EXPECT_EQ(contents(dir / "swdl.log"), written);
  const std::string said = cap.Text();
  EXPECT_NE(said.find("cannot be rotated"), std::string::npos) << said;
  EXPECT_EQ(said.find("cannot be rotated"), said.rfind("cannot be rotated")) << said;
  EXPECT_TRUE(rotated().empty());

  *blocked = false;
  // With rename working, the first "more" moves all 70 bytes aside, and the next two bring the new
  // file to 15 bytes, under 16.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Write("more\n"));
  ASSERT_EQ(rotated().size(), 1u);
  EXPECT_EQ(contents(rotated()[0]), written);
  EXPECT_EQ(contents(dir / "swdl.log"), "more\nmore\nmore\n");
}

}  // namespace
}  // namespace kelp::log
