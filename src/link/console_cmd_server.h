#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/chan.h"
#include "core/result.h"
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
//
// Console lines name no command, so which line answers which command is a rule of
// timing: a command's answer is the first console line that arrives after the command
// was written and within its window. Lines that arrived earlier are dropped before the
// command is written. After a command that got no answer, its late answer may still
// come: the next command waits until the console has been quiet for one window (at most
// two windows), dropping what arrives. Output the amplifier prints on its own inside a
// command's window still counts as that command's answer: nothing tells the two apart.
class ConsoleCmdServer {
 public:
  // `xport` is the link's transport (it outlives this server); `isOpen` tells whether the
  // link is open.
  ConsoleCmdServer(serial::SerialXport& xport, std::function<bool()> isOpen,
                   Chan<CommunicationCmdReqTemplate>& requests,
                   Chan<CommunicationCmdResTemplate>& results,
                   std::chrono::milliseconds replyWindow);
  ~ConsoleCmdServer();
  ConsoleCmdServer(const ConsoleCmdServer&) = delete;
  ConsoleCmdServer& operator=(const ConsoleCmdServer&) = delete;

  // Fails when the worker thread cannot be created; both queues are then closed, so
  // callers fail at once instead of waiting for a result that never comes.
  Result<void> Start();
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
  bool answerOwed_ = false;      // worker only: the last command got no answer in its window
  std::jthread worker_;
};

}  // namespace kelp::link
