#pragma once

#include <chrono>
#include <utility>

#include "command/amp_link.h"
#include "core/error.h"
#include "core/result.h"
#include "nmp/call_site.h"
#include "nmp/sesn.h"

namespace kelp::command {

// The waits of the command channel; the defaults are the system's, tests shorten them.
struct ChannelTiming {
  nmp::Duration txTimeout = std::chrono::milliseconds(500);  // every single exchange
  nmp::Duration eraseTimeout = std::chrono::seconds(2);      // a flash erase
  nmp::Duration modeSwitchWait = std::chrono::seconds(2);    // the amplifier restarting
};

// The command channel's access to the amplifier: runs transactions on the link's
// management session with the channel's time-outs, one attempt each. Shared by every handler
// of one channel; thread-safe (holds a reference and constants; transactions serialise
// themselves process-wide).
class Device {
 public:
  Device(AmpLink& link, ChannelTiming timing) : link_(link), timing_(timing) {}

  // Runs `cmd` with the given time-out. A session the link cannot provide fails the command.
  template <typename Cmd>
  auto Run(Cmd& cmd, nmp::Duration timeout, nmp::CallSite where = {})
      -> decltype(cmd.Run(std::declval<nmp::Sesn&>())) {
    const nmp::ExchangeOrigin origin(where);
    Result<std::shared_ptr<nmp::Sesn>> s = link_.GetSesn();
    if (!s) return s.error();
    if (!*s) return Error("no management session");
    cmd.SetTxOptions(nmp::TxOptions{timeout, 1});
    return cmd.Run(**s);
  }

  // Runs `cmd` with the default time-out of single exchanges.
  template <typename Cmd>
  auto Run(Cmd& cmd, nmp::CallSite where = {}) {
    return Run(cmd, timing_.txTimeout, where);
  }

  AmpLink& Link() { return link_; }
  const ChannelTiming& Timing() const { return timing_; }

 private:
  AmpLink& link_;
  const ChannelTiming timing_;
};

}  // namespace kelp::command
