/*
 * Checks the service logger through its public functions: level parsing and naming, filtering by
 * level, the exact line layout, escaping, the error New returns for an unknown level, and the
 * timestamp form. Lines collects each writer call so a test can inspect what one logger wrote.
 */
#include "log/service_logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace kelp::log {
namespace {

// Whole seconds, then an optional fraction of one to nine digits that cannot end in 0. This
// mirrors the trimming in UtcTimestamp, so an untrimmed zero would fail the match.
const std::regex kTs(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)");

struct Lines {
  std::vector<std::string> v;
  LineWriter writer() {
    // Captures this, so the Lines object must outlive every logger that uses this writer.
    return [this](std::string_view s) { v.emplace_back(s); };
  }
};

TEST(ServiceLogger, LevelNames) {
  struct Case {
    std::string text;
    bool ok;
    Level want;
  } cases[] = {{"info", true, Level::kInfo},     {"DEBUG", true, Level::kDebug},
               {"Warn", true, Level::kWarn},     {"ERROR", true, Level::kError},
               {"verbose", false, Level::kInfo}, {"", false, Level::kInfo}};
  for (const auto& c : cases) {
    Level l = Level::kInfo;
    auto r = UnmarshalText(c.text, l);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // Failed cases expect kInfo, the value set before the call, which checks that a failed parse
    // leaves the level untouched.
    EXPECT_EQ(l, c.want) << c.text;
    if (!c.ok) {
      EXPECT_EQ(r.error().Message(), "unrecognized log level");
    }
  }
  EXPECT_EQ(String(Level::kWarn), "warn");
  // 9 matches no enumerator, so String falls through to the empty text.
  EXPECT_EQ(String(static_cast<Level>(9)), "");
}

TEST(ServiceLogger, FiltersByLevel) {
  Lines out;
  auto lg = New(out.writer(), "warn");
  ASSERT_TRUE(lg);
  (*lg)->Debug("d");
  (*lg)->Info("i");
  (*lg)->Warn("w");
  (*lg)->Error("e");
  // At warn only Warn and Error pass, one line each.
  ASSERT_EQ(out.v.size(), 2u);
  EXPECT_TRUE(out.v[0].starts_with(R"({"level":"warn","message":"w","ts":")"));
  EXPECT_TRUE(out.v[1].starts_with(R"({"level":"error","message":"e","ts":")"));
}

TEST(ServiceLogger, LineLayoutAndTimestamp) {
  Lines out;
  auto lg = New(out.writer(), "info");
  ASSERT_TRUE(lg);
  (*lg)->Info("Authentication gRPC service started, exposed port 5001");
  ASSERT_EQ(out.v.size(), 1u);
  std::smatch m;
  const std::regex line(
      R"re(\{"level":"info","message":"Authentication gRPC service started, exposed port 5001","ts":"(.*)"\}\n)re");
  ASSERT_TRUE(std::regex_match(out.v[0], m, line)) << out.v[0];
  const std::string ts = m[1];
  EXPECT_TRUE(std::regex_match(ts, kTs)) << ts;
}

TEST(ServiceLogger, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b>&c", R"(a\u003cb\u003e\u0026c)"},
      {"say \"hi\"\\", R"(say \"hi\"\\)"},
      {"l1\nl2\r\t", R"(l1\nl2\r\t)"},
      {std::string("\x01\x1f", 2), R"(\u0001\u001f)"},
      {"串口", "串口"},
      {"\xff", R"(\ufffd)"},
      {"\xe2\x80\xa8", R"(\u2028)"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonEscaped(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(ServiceLogger, NewRejectsUnknownLevelWithJsonShapedError) {
  auto lg = New([](std::string_view) {}, "Verbose");
  ASSERT_FALSE(lg);
  std::smatch m;
  const std::string text = lg.error().Message();
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(
          R"re(\{"level":"error","message":"unrecognized log level: Verbose","ts":"(.*)"\})re")))
      << text;
  const std::string ts = m[1];
  EXPECT_TRUE(std::regex_match(ts, kTs)) << ts;
}

TEST(ServiceLogger, TimestampTrimsFraction) {
  // Repeated because a single call may land on a whole second and skip the fraction entirely;
  // several calls are likely to exercise the trimmed fraction too.
  for (int i = 0; i < 50; ++i) {
    std::string ts = UtcTimestamp();
    EXPECT_TRUE(std::regex_match(ts, kTs)) << ts;
  }
}

}  // namespace
}  // namespace kelp::log
