/*
 * Runs the firmware image exchanges and reduces each to an integer result code, with 1 standing
 * for a failed exchange. Erase uses the longer erase time-out, and the other exchanges use the
 * single-exchange time-out. ImageModeSet chains three steps in order: a session write, a wait that
 * the stop token can cut short while the amplifier restarts, and a session read that confirms the
 * mode.
 */
#include "command/image_ops.h"

#include "core/console.h"
#include "core/sleep.h"
#include "nmp/xact.h"

namespace kelp::command {
namespace {

template <typename Cmd>
std::int64_t rcOf(Device& dev, Cmd& cmd, nmp::Duration timeout) {
  auto res = dev.Run(cmd, timeout);
  // A completed exchange yields its Status(); any failure to exchange yields 1.
  return res ? res->Status() : 1;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> ImageSessionReadFunc(Device& dev) {
  nmp::ImageSessionReadCmd cmd;
  Result<nmp::ImageSessionReadResult> res = dev.Run(cmd);
  // Session 0 is returned alongside rc 1, so callers must check rc before trusting the session.
  if (!res) return {1, 0};
  return {res->Rsp.Rc, res->Rsp.Session};
}

std::int64_t ImageSessionWriteFunc(Device& dev, std::int64_t mode) {
  nmp::ImageSessionWriteCmd cmd;
  cmd.Session = mode;
  return rcOf(dev, cmd, dev.Timing().txTimeout);
}

std::int64_t ImageEraseWriteFunc(Device& dev, std::uint32_t address, std::uint32_t length) {
  nmp::ImageEraseWriteCmd cmd;
  cmd.Address = address;
  cmd.Len = length;
  return rcOf(dev, cmd, dev.Timing().eraseTimeout);
}

std::int64_t ImageDataWriteFunc(Device& dev, std::uint32_t address, std::uint32_t length,
                                std::uint32_t offset, ByteView data) {
  nmp::ImageDataWriteCmd cmd;
  cmd.Address = address;
  cmd.Len = length;
  cmd.Off = offset;
  cmd.Data = Bytes(data.begin(), data.end());
  return rcOf(dev, cmd, dev.Timing().txTimeout);
}

std::int64_t ImageModeSet(Device& dev, std::int64_t mode, std::stop_token stop) {
  if (const std::int64_t rc = ImageSessionWriteFunc(dev, mode); rc != 0) return rc;
  // If SleepFor returns false, the wait did not complete and the mode is reported as failed
  // without being read.
  if (!SleepFor(stop, dev.Timing().modeSwitchWait)) return 1;
  const auto [rc, session] = ImageSessionReadFunc(dev);
  if (rc != 0) return rc;
  // For example, writing mode 2 and reading back session 1 prints the failure and returns 1.
  if (session == mode) return 0;
  console::Printf("Mode set Fail:  {}\n", mode);
  return 1;
}

}  // namespace kelp::command
