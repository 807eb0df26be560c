#pragma once

#include "command/amp_link.h"
#include "command/device.h"
#include "command/envelope.h"
#include "command/image_update.h"
#include "core/bytes.h"

namespace kelp::command {

// The device command channel inside the SerialRead and SerialWrite calls: the first byte of
// a frame selects a command, the rest is its payload (as a rule JSON). Read codes: 1 preset
// call (EQ read-back), 3 link status, 4 preset action, 6 clipper status, 7 image commands
// and the update job, 8 device information, 9 server version, 10 presets. Write codes: 1 EQ
// write, 5 device log level.
//
// Owned by the service façade, built over the link (which must outlive it); owns the
// firmware update job. Thread-safe: any number of calls may run at once; device exchanges
// serialise themselves process-wide.
class CommandChannel {
 public:
  explicit CommandChannel(AmpLink& link, ChannelTiming timing = {});
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // The reply bytes of a read frame: 00 02 for an empty frame, nothing for an unknown code.
  Bytes AmpReadData(ByteView frame);

  // The result of a write frame: 1 for an empty frame, otherwise 0 whatever the device did.
  int AmpWriteData(ByteView frame);

  // Ends a running firmware update job (idempotent; the destructor calls it too).
  void Stop();

 private:
  Device dev_;
  ImageUpdate update_;
  EnvelopeDispatcher kelpManage_;   // code 9
  EnvelopeDispatcher smsManage_;    // code 8
  EnvelopeDispatcher imageManage_;  // code 7
  EnvelopeDispatcher preset2_;      // code 10
};

}  // namespace kelp::command
