/*
 * Tests the logger end to end. Each test gets a fresh temporary directory and writes through
 * Create. The file and the captured console output are then matched against regexes built around
 * the timestamp pattern.
 */
#include "log/link_logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/console.h"

namespace kelp::log {
namespace {
namespace fs = std::filesystem;

// Matches LocalTimestamp's layout, including the three-digit milliseconds and either Z or a
// four-digit signed offset.
const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4}))";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LinkLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep separate runs and tests apart, and any leftover directory
    // is removed first.
    dir = fs::temp_directory_path() /
          ("linklog-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(LinkLoggerTest, WritesBothSinksWithTheirLevelCase) {
  console::Capture cap;
  // The debug level lets every entry into the file, so both sinks should hold the same four lines,
  // with the startup line first.
  auto lg = LinkLogger::Create((dir / "swdl.log").string(), "debug");
  lg->Debug("tuning sent");
  lg->Infof("port {} open", "COM3");
  lg->Warn("with fields", R"({"rc":2})");

  const std::string file = ReadFile(dir / "swdl.log");
  const std::regex fileRe(
      kTime + "\tinfo\t================== DefaultLogger init success=====================\n" +
      kTime + "\tdebug\ttuning sent\n" + kTime + "\tinfo\tport COM3 open\n" + kTime +
      "\twarn\twith fields\t\\{\"rc\":2\\}\n");
  EXPECT_TRUE(std::regex_match(file, fileRe)) << file;

  // The same lines with upper-case levels, and the banner's runs of = matched loosely with =+.
  const std::regex consoleRe(kTime + "\tINFO\t=+ DefaultLogger init success=+\n" + kTime +
                             "\tDEBUG\ttuning sent\n" + kTime + "\tINFO\tport COM3 open\n" + kTime +
                             "\tWARN\twith fields\t\\{\"rc\":2\\}\n");
  EXPECT_TRUE(std::regex_match(cap.Text(), consoleRe)) << cap.Text();
}

TEST_F(LinkLoggerTest, FileLevelFiltersOnlyTheFile) {
  // All three texts resolve to info, so the file drops the debug entry and keeps the error. The
  // console is never filtered and still shows DEBUG.
  for (std::string level : {"trace", "info", "Debug"}) {  // unknown or wrong-case texts mean info
    console::Capture cap;
    const fs::path file = dir / (level + ".log");
    auto lg = LinkLogger::Create(file.string(), level);
    lg->Debug("hidden in file");
    lg->Error("shown");
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("hidden in file"), std::string::npos) << level;
    EXPECT_NE(text.find("\terror\tshown\n"), std::string::npos) << level;
    EXPECT_NE(cap.Text().find("\tDEBUG\thidden in file\n"), std::string::npos) << level;
  }
}

}  // namespace
}  // namespace kelp::log
