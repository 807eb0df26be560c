// The amplifier vanishes in the middle of a transaction, of a full EQ write and of a
// firmware update: every call returns within its time-outs, the update job ends failed,
// the server keeps serving, and the link opens again once a device is back at the same
// listed path.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "reliability_fixture.h"
#include "support/hex_file.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kInfo = Frame(8, R"({"method":"info","type":"read"})");

class VanishTest : public ReliabilityTest {
 protected:
  // The device is back: a new simulator at the same path; close and open the link.
  void ExpectReopens() {
    ReplaceDevice();
    Close();
    const auto start = Clock::now();
    const SerialStatus st = Open();
    EXPECT_TRUE(st.status()) << st.error();
    Figure("SerialOpen with the device back: " + std::to_string(MsSince(start)) + " ms");
    const auto info = nlohmann::json::parse(Read(kInfo), nullptr, false);
    EXPECT_EQ(info.value("rc", -1), 0) << info.dump();
  }
};

TEST_F(VanishTest, DuringATransaction) {
  Start();
  ASSERT_TRUE(Open().status());
  ASSERT_TRUE(Sim().Control("vanish-after 0"));
  const auto start = Clock::now();
  const std::string reply = Read(kInfo);
  Figure("device-information read with the device vanishing: " + std::to_string(MsSince(start)) +
         " ms, reply " + reply);
  EXPECT_EQ(nlohmann::json::parse(reply, nullptr, false).value("rc", 0), 1) << reply;
  ExpectServing();
  ExpectReopens();
}

TEST_F(VanishTest, DuringAFullEqWrite) {
  Start({"--tune-size", "4000"});
  ASSERT_TRUE(Open().status());
  std::string row;
  for (int i = 0; i < 450; ++i) row += (i ? "," : "") + std::to_string(i % 100);
  const std::string eq = R"({"Mixer":[{"channel":0,"param":{"mixer":{"0":[)" + row + "]}}}]}";
  ASSERT_TRUE(Sim().Control("vanish-after 1"));  // the second piece finds the port gone
  const auto start = Clock::now();
  const SerialStatus st = Write(Frame(1, eq));
  Figure("EQ write of three pieces with the device vanishing after one: " +
         std::to_string(MsSince(start)) + " ms");
  EXPECT_LE(Sim().Requests().size(), 3u);
  ExpectServing();
  ExpectReopens();
}

TEST_F(VanishTest, DuringAFirmwareUpdate) {
  Start();
  ASSERT_TRUE(Open().status());
  const std::string file =
      kelp::test::HexFile(std::filesystem::temp_directory_path() /
                              ("kelp-rel-fw-" + std::to_string(::getpid()) + ".hex"),
                          16 * 256);
  // Boot loader switch, erase and two blocks; the third block finds the port gone.
  ASSERT_TRUE(Sim().Control("vanish-after 6"));
  const std::string started = Read(
      Frame(7, R"({"method":"updateStart","type":"write","body":{"file":")" + file + R"("}})"));
  EXPECT_EQ(started, R"({"method":"updateStart","type":"writeRsp","rc":0})");
  const auto start = Clock::now();
  nlohmann::json status;
  for (;;) {  // until the job has ended (it must: 60 s are far beyond its time-outs)
    status = nlohmann::json::parse(Read(Frame(7, R"({"method":"updateStatus","type":"read"})")),
                                   nullptr, false);
    const int state = status["body"].value("state", -1);
    if (state == 0 || state == 7 || state == 8 || MsSince(start) > 60000) break;
    std::this_thread::sleep_for(100ms);
  }
  Figure("update job ended " + std::to_string(MsSince(start)) +
         " ms after the start: " + status.dump());
  EXPECT_EQ(status["body"].value("state", -1), 0);
  EXPECT_EQ(status.value("rc", 0), 1);
  EXPECT_FALSE(status["body"].value("err", std::string()).empty());
  std::filesystem::remove(file);
  ExpectServing();
  ExpectReopens();
}

}  // namespace
}  // namespace kelp::testing
