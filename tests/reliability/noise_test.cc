// A noisy link: storms of garbage lines and CRC errors between valid responses, duplicate
// responses for one sequence number, and answers just before and just after the time-out.
// Valid responses are still matched to their requests, and nothing stray is taken for the
// answer of a later request.

#include <nlohmann/json.hpp>

#include "reliability_fixture.h"

namespace kelp::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kCliper = Frame(6);

// The clipper read's reply: {"rc":0,"cliper":N} when answered.
nlohmann::json cliper(const std::string& reply) {
  return nlohmann::json::parse(reply, nullptr, false);
}

class NoiseTest : public ReliabilityTest {
 protected:
  // `n` clipper reads with the clipper set to a new value before each: every answer must
  // carry the value of its own read.
  void ExpectMatchedReads(int n, const std::string& what) {
    const auto start = Clock::now();
    int matched = 0;
    for (int i = 1; i <= n; ++i) {
      ASSERT_TRUE(Sim().Control("cliper " + std::to_string(i)));
      const auto r = cliper(Read(kCliper));
      EXPECT_EQ(r.value("rc", -1), 0) << r.dump();
      EXPECT_EQ(r.value("cliper", -1), i) << r.dump();
      if (r.value("cliper", -1) == i) ++matched;
    }
    Figure(what + ": " + std::to_string(matched) + "/" + std::to_string(n) + " reads matched in " +
           std::to_string(MsSince(start)) + " ms");
  }
};

TEST_F(NoiseTest, GarbageAndCrcStormsBetweenResponses) {
  Start({"--noise", "20"});
  ASSERT_TRUE(Open().status());
  ExpectMatchedReads(20, "20 noise lines and 20 corrupt-CRC packets before every answer");
}

TEST_F(NoiseTest, DuplicateResponses) {
  Start({"--duplicate"});
  ASSERT_TRUE(Open().status());
  ExpectMatchedReads(20, "every answer sent twice");
}

// The command channel waits 500 ms for an answer. An answer 300 ms late is taken; one
// 800 ms late is a time-out, and when it arrives it is not taken for the next read's.
TEST_F(NoiseTest, AnswersJustBeforeAndJustAfterTheTimeOut) {
  Start();
  ASSERT_TRUE(Open().status());
  ASSERT_TRUE(Sim().Control("cliper 1"));
  ASSERT_TRUE(Sim().Control("slow 300"));
  EXPECT_EQ(cliper(Read(kCliper)).value("cliper", -1), 1);
  ASSERT_TRUE(Sim().Control("slow 800"));
  const auto late = cliper(Read(kCliper));
  EXPECT_NE(late.value("rc", -1), 0) << late.dump();
  ASSERT_TRUE(Sim().Control("slow 0"));
  ASSERT_TRUE(Sim().Control("cliper 2"));
  ExpectMatchedReads(5, "reads after a late answer");
}

}  // namespace
}  // namespace kelp::testing
