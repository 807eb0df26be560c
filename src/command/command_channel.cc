/*
 * Routes each read or write frame by its first byte to a handler and passes the remaining bytes on
 * as payload text. The constructor fills four envelope dispatchers, each keyed by method and type,
 * and then hands the image dispatcher to the update job's Serve. After that the dispatchers are
 * only read. Reads answer with the bytes their handler produced, while writes only log and return
 * a status.
 */
#include "command/command_channel.h"

#include <string_view>

#include "command/device_info.h"
#include "command/eq_commands.h"
#include "command/image_commands.h"
#include "command/presets.h"
#include "core/console.h"

namespace kelp::command {
namespace {

// Read command codes.
enum ReadCode : std::uint8_t {
  kReadCallPreset = 1,
  kReadLinkStatus = 3,
  kReadPreset = 4,
  kReadCliper = 6,
  kReadImage = 7,
  kReadSms = 8,
  kReadKelp = 9,
  kReadPreset2 = 10,
};

// Write command codes.
enum WriteCode : std::uint8_t {
  kWriteEq = 1,
  kWriteLogLevel = 5,
};

// The view borrows the frame's bytes without copying, so it is valid only for the duration of the
// call.
std::string_view textOf(ByteView payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

}  // namespace

CommandChannel::CommandChannel(AmpLink& link, ChannelTiming timing)
    : dev_(link, timing), update_(dev_) {
  // Version needs no device, so it is registered as a plain function rather than a lambda
  // capturing dev_.
  kelpManage_.Serve("version", "read", Version);
  smsManage_.Serve("info", "read",
                   [this](const std::string& body) { return SmsInfoRead(dev_, body); });
  ServeImageCommands(imageManage_, dev_);
  update_.Serve(imageManage_);
  ServePresets(preset2_, dev_);
}

// Stopping in the destructor body ends the update job while dev_ and the dispatchers it uses still
// exist, since members are destroyed only after the body runs.
CommandChannel::~CommandChannel() { Stop(); }

void CommandChannel::Stop() { update_.Stop(); }

Bytes CommandChannel::AmpReadData(ByteView frame) {
  // An empty frame has no code byte, so frame[0] must not be read.
  if (frame.empty()) return {0x00, 0x02};
  // A one-byte frame gives an empty payload; the dispatchers answer that with no bytes because
  // method and type parse as empty.
  const ByteView payload = frame.subspan(1);
  switch (frame[0]) {
    case kReadCallPreset: {
      Result<std::string> doc = AmpTuneCallPreset(dev_);
      // A failed exchange or an image that does not decode gives an empty reply, not an error
      // text.
      return doc ? ToBytes(*doc) : Bytes{};
    }
    case kReadLinkStatus:
      return ToBytes(LinkStatus(dev_.Link()));
    case kReadPreset:
      return ToBytes(AmpPreset(dev_, textOf(payload)));
    case kReadCliper:
      return ToBytes(AmpTuneCliperStatus(dev_));
    case kReadImage:
      return imageManage_.Dispatch(textOf(payload));
    case kReadSms:
      return smsManage_.Dispatch(textOf(payload));
    case kReadKelp:
      return kelpManage_.Dispatch(textOf(payload));
    case kReadPreset2:
      return preset2_.Dispatch(textOf(payload));
    default:
      return {};
  }
}

int CommandChannel::AmpWriteData(ByteView frame) {
  // The frame is logged before the empty check, so empty frames also appear on the console.
  console::Printf("\r\namp Write Data {}\r\n", HexDump(frame));
  if (frame.empty()) return 1;
  const ByteView payload = frame.subspan(1);
  switch (frame[0]) {
    case kWriteEq:
      (void)AmpTuneEQWrite(dev_, payload);
      break;
    case kWriteLogLevel:
      AmpTuneLog(dev_, textOf(payload));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace kelp::command
