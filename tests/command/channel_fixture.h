#pragma once

// Test fixture: a command channel over a real serial transport and management session,
// opened on the pseudo-terminal of a running ampsim, as the amplifier link opens them.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_channel.h"
#include "hex/mem_image.h"
#include "support/ampsim_process.h"
#include "test_link.h"

namespace kelp::command::testing {

// The management group of the firmware image commands.
inline constexpr int kImageGroup = 2;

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
  std::vector<test::LoggedRequest> Requests() const {
    return sim ? sim->Requests() : std::vector<test::LoggedRequest>{};
  }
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
