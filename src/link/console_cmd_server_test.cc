#include "link/console_cmd_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/thread_start.h"
#include "platform/pty.h"
#include "serial/serial_xport.h"

namespace kelp::link {
namespace {

using namespace std::chrono_literals;

// A console at the far end of a pseudo-terminal: answers "done <command>" to every
// command line, at once or, for "slow", after a delay longer than the reply window.
class Console {
 public:
  explicit Console(std::chrono::milliseconds slowDelay)
      : pty(platform::Pty::Open().value()), slow(slowDelay) {
    thread = std::jthread([this] { run(); });
  }
  ~Console() {
    pty->Interrupt();
    thread.join();
  }
  const std::string& Path() const { return pty->SlavePath(); }

 private:
  void run() {
    std::string pending;
    std::uint8_t buf[256];
    for (;;) {
      auto n = pty->Read(buf);
      if (!n) return;
      pending.append(buf, buf + *n);
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string cmd = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!cmd.empty() && cmd.back() == '\r') cmd.pop_back();
        if (cmd == "slow") std::this_thread::sleep_for(slow);
        const std::string answer = "done " + cmd + "\n";
        (void)pty->Write(
            ByteView(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
      }
    }
  }

  std::unique_ptr<platform::Pty> pty;
  const std::chrono::milliseconds slow;
  std::jthread thread;
};

class ConsoleCmdServerTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kWindow{300};

  ConsoleCmdServerTest()
      : console(kWindow * 3 / 2),
        sx(serial::XportCfg{console.Path()}, serial::XportTiming{serial::kLinePause, 5ms, 10s}),
        server(
            sx, [this] { return sx.IsStart(); }, requests, results, kWindow) {}

  void SetUp() override { ASSERT_TRUE(sx.Start()); }

  // Sends one command through the queues and returns its result's Status.
  bool Command(const std::string& text) {
    EXPECT_TRUE(requests.send({"", "", "cmd", text + "\r\n"}));
    auto res = results.recv();
    EXPECT_TRUE(res);
    return res && res->Status;
  }

  Console console;
  serial::SerialXport sx;
  Chan<CommunicationCmdReqTemplate> requests{1};
  Chan<CommunicationCmdResTemplate> results{1};
  ConsoleCmdServer server;
};

TEST_F(ConsoleCmdServerTest, PromptAnswerCounts) {
  (void)server.Start();
  EXPECT_TRUE(Command("version"));
  EXPECT_TRUE(Command("status"));
}

// The console answers the first command too late. That late answer arrives while the
// second command waits for its own, which comes too late as well: the second command
// must not take the first one's answer as its success.
TEST_F(ConsoleCmdServerTest, LateAnswerOfAnEarlierCommandDoesNotCount) {
  (void)server.Start();
  EXPECT_FALSE(Command("slow"));
  EXPECT_FALSE(Command("slow"));
  EXPECT_TRUE(Command("version"));
}

// Without a worker nobody would ever take a request: callers must learn it at once.
TEST_F(ConsoleCmdServerTest, FailedWorkerStartClosesTheQueues) {
  FailNextThreadStarts(1);
  (void)server.Start();
  EXPECT_FALSE(requests.send({"", "", "cmd", "version\r\n"}));
  EXPECT_FALSE(results.recv());
}

}  // namespace
}  // namespace kelp::link
