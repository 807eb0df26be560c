#pragma once

// Pairs received responses with waiting requests by sequence number: one Listener per
// outstanding sequence number. One dispatcher per session; thread-safe (the session's
// dispatch task delivers while exchanges add and remove listeners).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/bytes.h"
#include "core/result.h"
#include "nmp/call_site.h"
#include "nmp/listener.h"
#include "nmp/nmp_msgs.h"

namespace kelp::nmp {

class Dispatcher {
 public:
  explicit Dispatcher(int depth = 5) : logDepth(depth) {}

  // A listener for `seq`; "Duplicate NMP listener; seq=<seq>" while one is registered.
  // Writes the listener log line ("{add-nmp-listener} [file:line] seq=<seq>") to stderr,
  // naming `where`, the code that started the exchange.
  Result<std::shared_ptr<Listener>> AddListener(std::uint8_t seq, CallSite where = {});
  // Closes and removes the listener of `seq`; returns it, or null.
  std::shared_ptr<Listener> RemoveListener(std::uint8_t seq, CallSite where = {});

  // Decodes a received packet and delivers it; true when a listener took it. Prints
  // "nmp dispatch: [..]" and, for an undecodable packet, "Failure decoding NMP rsp: ...".
  bool Dispatch(ByteView pkt);
  // Delivers a decoded response to the listener of its sequence number; never blocks.
  // False when no listener waits or one response is already waiting there (dropped).
  bool DispatchRsp(NmpRsp rsp);

  // The payload of a device-log packet: everything from byte 14 on (empty when shorter);
  // the header error when the packet is shorter than 8 bytes.
  Result<Bytes> ProcessDltReq(ByteView pkt);

  int LogDepth() const { return logDepth; }

 private:
  const int logDepth;
  std::mutex mu;
  std::map<std::uint8_t, std::shared_ptr<Listener>> listeners;  // guarded by mu
};

}  // namespace kelp::nmp
