// Times written in UTC must not depend on the machine's zone, and local times must carry
// it: every case runs in China Standard Time (UTC+8) and in UTC-5.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "log/link_logger.h"
#include "log/rotating_file.h"
#include "log/service_logger.h"

namespace kelp::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// "YYYY-MM-DDTHH:MM" of `t` in UTC, from the calendar arithmetic of <chrono> alone.
std::string utcMinute(system_clock::time_point t) {
  using namespace std::chrono;
  // Splits the time into whole days since the epoch and the offset within that day. Both come from
  // system_clock, whose epoch is UTC, so TZ cannot change the result.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count());
}

// True when `text` begins with the UTC minute of a moment between `before` and `after`.
bool startsWithUtcMinute(const std::string& text, system_clock::time_point before,
                         system_clock::time_point after) {
  // Trying both ends covers a call that crosses a minute boundary, e.g. before at 10:59:59.9 and
  // after at 11:00:00.1.
  return text.starts_with(utcMinute(before)) || text.starts_with(utcMinute(after));
}

struct Zone {
  const char* tz;
  // The suffix that the link logger's local timestamp must end with in this zone.
  const char* offset;  // as the link logger writes it
};
void PrintTo(const Zone& z, std::ostream* os) { *os << z.tz; }

class UtcTimeTest : public ::testing::TestWithParam<Zone> {
 protected:
  void SetUp() override {
    // Saved so TearDown can put the caller's TZ back. tzset then makes the C library reread TZ for
    // this process.
    if (const char* old = std::getenv("TZ")) saved = old;
    ::setenv("TZ", GetParam().tz, 1);
    ::tzset();
    // A per-process directory, cleared first, keeps files left by earlier runs out of the
    // directory scans below.
    dir = fs::temp_directory_path() / ("utc-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (saved) {
      ::setenv("TZ", saved->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    fs::remove_all(dir);
  }

  std::optional<std::string> saved;
  fs::path dir;
};

TEST_P(UtcTimeTest, ServiceLoggerTimestampIsUtc) {
  const auto before = system_clock::now();
  const std::string ts = UtcTimestamp();
  const auto after = system_clock::now();
  // Compared to the minute only, so the seconds UtcTimestamp read need not equal those of either
  // bound.
  EXPECT_TRUE(startsWithUtcMinute(ts, before, after)) << ts << " vs " << utcMinute(before);
  EXPECT_TRUE(ts.ends_with("Z")) << ts;
}

TEST_P(UtcTimeTest, LevelErrorTimestampIsUtc) {
  const auto before = system_clock::now();
  auto lg = New([](std::string_view) {}, "Verbose");
  const auto after = system_clock::now();
  ASSERT_FALSE(lg);
  std::smatch m;
  const std::string text = lg.error().Message();
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re("ts":"([^"]*)")re"))) << text;
  EXPECT_TRUE(startsWithUtcMinute(m[1], before, after)) << text;
}

TEST_P(UtcTimeTest, RotatedNameCarriesUtcTime) {
  // A four-byte limit makes the second write go over, forcing exactly one rotation.
  RotatingFile f(dir / "swdl.log", {.maxBytes = 4});
  const auto before = system_clock::now();
  ASSERT_TRUE(f.Write("abcd"));
  ASSERT_TRUE(f.Write("e"));  // rotates
  const auto after = system_clock::now();
  std::string stamp;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Any file other than the live one is the rotated file; its stamp follows the five-character
    // prefix.
    if (name != "swdl.log") stamp = name.substr(5);  // after "swdl-"
  }
  ASSERT_FALSE(stamp.empty());
  std::string b = utcMinute(before), a = utcMinute(after);
  // Index 13 is the colon between hour and minute in YYYY-MM-DDTHH:MM, so T10:05 becomes T10-05 to
  // match the name.
  b[13] = a[13] = '-';  // the name writes hyphens for colons
  EXPECT_TRUE(stamp.starts_with(b) || stamp.starts_with(a)) << stamp << " vs " << b;
}

TEST_P(UtcTimeTest, PurgeReadsNamesAsUtc) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto name = [](system_clock::time_point t) {
    std::string s = utcMinute(t);
    s[13] = '-';
    // Same layout as a rotated name, with the seconds part fixed at 00.000.
    return "swdl-" + s + "-00.000.log";
  };
  // One file an hour past seven days and one an hour short of it, so the purge boundary lies
  // between them in either zone.
  const std::string old = name(now - hours(7 * 24 + 1)), recent = name(now - hours(7 * 24 - 1));
  { std::ofstream(dir / old) << "old"; }
  { std::ofstream(dir / recent) << "recent"; }
  RotatingFile f(dir / "swdl.log", {.maxBytes = 4});
  ASSERT_TRUE(f.Write("abcd"));
  ASSERT_TRUE(f.Write("e"));  // rotates, then removes what is over seven days old
  EXPECT_FALSE(fs::exists(dir / old));
  EXPECT_TRUE(fs::exists(dir / recent));
}

TEST_P(UtcTimeTest, LinkLoggerWritesTheLocalOffset) {
  const std::string ts = LinkLogger::LocalTimestamp();
  EXPECT_TRUE(ts.ends_with(GetParam().offset)) << ts;
}

INSTANTIATE_TEST_SUITE_P(Zones, UtcTimeTest,
                         ::testing::Values(Zone{"CST-8", "+0800"}, Zone{"EST5", "-0500"}),
                         [](const auto& zone) {
                           // Test names may not contain '-', so each instance is named East or
                           // West by the sign of its offset rather than by its TZ string.
                           return std::string(zone.param.offset[0] == '+' ? "East" : "West");
                         });

}  // namespace
}  // namespace kelp::log
