#pragma once

// Test fixture: a command channel over a real serial transport and management session,
// opened on the pseudo-terminal of a running ampsim, as the amplifier link opens them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "command/amp_link.h"
#include "command/command_channel.h"
#include "hex/mem_image.h"
#include "log/link_logger.h"
#include "serial/serial_xport.h"
#include "support/ampsim_process.h"

namespace kelp::command::testing {

// The link side the channel sees: a transport started on the simulator's port and one
// management session, a closed flag the test sets, and counters for AutoConnect. A hook may
// run at every GetSesn (before every transaction). Thread-safe.
class TestLink : public AmpLink {
 public:
  TestLink(const std::string& ptyPath, const std::string& logFile);
  ~TestLink() override;

  // Starts the transport and opens the session; the link then counts as open.
  Result<void> Open();
  void SetClosing(bool closing) { closing_ = closing; }
  void SetAutoConnectFails(bool fails) { autoConnectFails_ = fails; }
  int AutoConnects() const { return autoConnects_; }
  // Runs on the calling thread at every GetSesn until cleared.
  void SetSesnHook(std::function<void()> hook);

  Result<std::shared_ptr<nmp::Sesn>> GetSesn() override;
  bool IsClosing() const override { return closing_; }
  Result<void> AutoConnect() override;
  log::LinkLogger& Slogger() override { return *logger_; }

 private:
  serial::SerialXport sx_;
  std::shared_ptr<log::LinkLogger> logger_;
  std::atomic<bool> closing_{true};
  std::atomic<bool> autoConnectFails_{false};
  std::atomic<int> autoConnects_{0};
  std::mutex mu_;
  std::shared_ptr<nmp::Sesn> sesn_;                   // guarded by mu_
  std::shared_ptr<const std::function<void()>> hook_;  // guarded by mu_
};

// Starts ampsim with the given options, a TestLink on it and a channel with short waits.
class ChannelTest : public ::testing::Test {
 protected:
  // Timing used unless a test passes its own: quick time-outs and mode switches.
  static ChannelTiming FastTiming();

  void StartSim(std::vector<std::string> args = {}, ChannelTiming timing = FastTiming());
  void TearDown() override;

  // The reply of a read frame (code, then payload) as text.
  std::string Read(std::uint8_t code, std::string_view payload = {});
  // The result of a write frame.
  int Write(std::uint8_t code, std::string_view payload = {});
  // The management requests the simulator received so far.
  std::vector<test::LoggedRequest> Requests() const { return sim ? sim->Requests() : std::vector<test::LoggedRequest>{}; }
  // Only those of one command group and id, in order.
  std::vector<test::LoggedRequest> Requests(int group, int id) const;
  void Control(std::string_view command);
  // A file in the test's temporary folder.
  std::string TempPath(std::string_view name) const;
  // Writes an Intel HEX file holding these segments (16 data bytes a record) and returns
  // its path.
  std::string WriteHexFile(std::string_view name, const std::vector<hex::Segment>& segments) const;

  std::unique_ptr<test::AmpsimProcess> sim;
  std::unique_ptr<TestLink> link;
  std::unique_ptr<CommandChannel> channel;
  std::string tempDir;
};

}  // namespace kelp::command::testing
