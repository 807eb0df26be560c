#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/chan.h"
#include "link/console_cmd.h"

namespace kelp::serial {
class SerialXport;
}

namespace kelp::link {

// Serves console commands: takes each request from the request queue, writes its FunPara
// unframed to the amplifier's console on the open transport, and puts exactly one result
// into the result queue: Status true when a console line (a received line without a
// frame marker) arrives within `replyWindow`, false when none does or the link is
// closed. One request at a time, first in, first out. Owned by the link; Stop ends it.
class ConsoleCmdServer {
 public:
  // `xport` is the link's transport (it outlives this server); `isOpen` tells whether the
  // link is open.
  ConsoleCmdServer(serial::SerialXport& xport, std::function<bool()> isOpen,
                   Chan<CommunicationCmdReqTemplate>& requests, Chan<CommunicationCmdResTemplate>& results,
                   std::chrono::milliseconds replyWindow);
  ~ConsoleCmdServer();
  ConsoleCmdServer(const ConsoleCmdServer&) = delete;
  ConsoleCmdServer& operator=(const ConsoleCmdServer&) = delete;

  void Start();
  void Stop();  // idempotent; closes both queues

 private:
  void serve();
  CommunicationCmdResTemplate run(const CommunicationCmdReqTemplate& req);

  serial::SerialXport& xport_;
  const std::function<bool()> isOpen_;
  Chan<CommunicationCmdReqTemplate>& requests_;
  Chan<CommunicationCmdResTemplate>& results_;
  const std::chrono::milliseconds replyWindow_;
  Chan<std::string> lines_{16};  // console lines from the transport's read thread
  std::jthread worker_;
};

}  // namespace kelp::link
