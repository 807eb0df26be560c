#pragma once

#include <chrono>

#include "core/bytes.h"
#include "device_model.h"
#include "faults.h"
#include "nmp/nmp_codec.h"

namespace kelp::ampsim {

// Answers management requests the way the amplifier does: one response per request,
// Op + 1, same group, id and sequence number. Holds references to the device model and
// the fault settings (both thread-safe) and keeps no state of its own, so Answer may run
// on any thread.
class RequestHandlers {
 public:
  using Clock = std::chrono::steady_clock;

  RequestHandlers(DeviceModel& device, const Faults& faultSettings)
      : dev(device), faults(faultSettings) {}

  // The encoded response message to one received request message (header and body), or
  // an empty result when the message is not a request (Op other than 0 and 2) or has no
  // readable header. A request the device does not know is answered with "rc" 8, one
  // whose body does not decode with "rc" 3. A forced result code (fault) replaces the
  // command: the device reports the code, zero values otherwise, and changes nothing.
  Bytes Answer(ByteView request, Clock::time_point now);

  // The response record to a decoded request.
  nmp::NmpRsp Answer(const nmp::NmpReq& req, Clock::time_point now);

 private:
  DeviceModel& dev;
  const Faults& faults;
};

}  // namespace kelp::ampsim
