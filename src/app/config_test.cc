/*
 * Checks the settings-file reader and how its result reaches an environment. ParseSettings turns
 * text into ordered key/value pairs plus problem lines, and ApplySettings writes known keys
 * through get/set lambdas over a std::map.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <map>

namespace kelp::app {
namespace {

TEST(ParseSettings, ReadsWhatNotepadAndEditorsWrite) {
  // One parse covers a leading byte-order mark, CRLF ends, blank and comment lines, padding around
  // key and value, a quoted value, an empty value and two malformed lines.
  const auto parsed = ParseSettings(
      "\xEF\xBB\xBF# comment\r\n"
      "KELP_AMP_LOG_LEVEL=debug\r\n"
      "\r\n"
      "  KELP_AMP_GRPC_PORT = 5002  \r\n"
      "   # indented comment\n"
      "KELP_AMP_SERIAL_PORTS=\"COM3, COM4\"\n"
      "KELP_AMP_LISTEN=\n"
      "no equals sign here\n"
      "=value without key\n"
      "KELP_AMP_LOG_LEVEL=a=b",
      "kelp-amp.conf");
  // Both LOG_LEVEL lines are kept, in file order. Only the first "=" splits, so "a=b" stays the
  // value. An empty value is a setting, not a problem.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"KELP_AMP_LOG_LEVEL", "debug"},         {"KELP_AMP_GRPC_PORT", "5002"},
      {"KELP_AMP_SERIAL_PORTS", "COM3, COM4"}, {"KELP_AMP_LISTEN", ""},
      {"KELP_AMP_LOG_LEVEL", "a=b"},
  };
  ASSERT_EQ(parsed.settings.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(parsed.settings[i].key, want[i].first) << i;
    EXPECT_EQ(parsed.settings[i].value, want[i].second) << i;
  }
  ASSERT_EQ(parsed.problems.size(), 2u);
  EXPECT_EQ(parsed.problems[0],
            "kelp-amp.conf line 8: not KEY=VALUE, ignored: no equals sign here");
  EXPECT_EQ(parsed.problems[1], "kelp-amp.conf line 9: not KEY=VALUE, ignored: =value without key");
}

// The environment wins; the file fills in only unset or empty variables; unknown keys
// are one line each and change nothing.
TEST(ApplySettings, EnvironmentWinsAndUnknownKeysAreReported) {
  // GRPC_PORT is set and LISTEN is present but empty, so the file may fill LISTEN but not
  // GRPC_PORT.
  std::map<std::string, std::string> env = {{"KELP_AMP_GRPC_PORT", "6000"},
                                            {"KELP_AMP_LISTEN", ""}};
  // An absent key gives nullopt, which ApplySettings handles like an empty variable.
  const auto get = [&env](const std::string& k) -> std::optional<std::string> {
    const auto it = env.find(k);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const auto set = [&env](const std::string& k, const std::string& v) { env[k] = v; };
  const auto parsed = ParseSettings(
      "KELP_AMP_GRPC_PORT=5002\nKELP_AMP_LOG_LEVEL=verbose\nKELP_AMP_LISTEN=loopback\n"
      "KELP_AMP_PORT=5003\nbroken\n",
      "f.conf");
  // The parse problems come first, then one line per unknown key.
  const auto lines = ApplySettings(parsed, "f.conf", get, set);
  EXPECT_EQ(env["KELP_AMP_GRPC_PORT"], "6000");
  // Judged later exactly as the same value from the environment: start-up fails on it.
  EXPECT_EQ(env["KELP_AMP_LOG_LEVEL"], "verbose");
  EXPECT_EQ(env["KELP_AMP_LISTEN"], "loopback");
  // KELP_AMP_PORT is not a known setting, so it is reported and never written.
  EXPECT_EQ(env.count("KELP_AMP_PORT"), 0u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "f.conf line 5: not KEY=VALUE, ignored: broken");
  // Only the prefix is compared; the rest of the line lists the known names.
  EXPECT_TRUE(lines[1].starts_with("f.conf: unknown setting KELP_AMP_PORT, ignored (known: "))
      << lines[1];
}

}  // namespace
}  // namespace kelp::app
