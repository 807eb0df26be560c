#include "link/console_cmd_server.h"

#include "core/thread_name.h"
#include "core/thread_start.h"
#include "serial/serial_xport.h"

namespace kelp::link {

ConsoleCmdServer::ConsoleCmdServer(serial::SerialXport& xport, std::function<bool()> isOpen,
                                   Chan<CommunicationCmdReqTemplate>& requests,
                                   Chan<CommunicationCmdResTemplate>& results,
                                   std::chrono::milliseconds replyWindow)
    : xport_(xport),
      isOpen_(std::move(isOpen)),
      requests_(requests),
      results_(results),
      replyWindow_(replyWindow) {}

ConsoleCmdServer::~ConsoleCmdServer() { Stop(); }

Result<void> ConsoleCmdServer::Start() {
  // Up to 16 console lines wait here; each command first drops the earlier ones.
  xport_.SetConsoleLineHook(
      [this](ByteView line) { lines_.try_send(std::string(line.begin(), line.end())); });
  if (auto started = StartThread(worker_, [this] { serve(); }); !started) {
    // Nobody would ever take a request: callers learn that at once instead of waiting.
    xport_.SetConsoleLineHook(nullptr);
    requests_.close();
    results_.close();
    return started;
  }
  return Ok();
}

void ConsoleCmdServer::Stop() {
  if (!worker_.joinable()) return;
  xport_.SetConsoleLineHook(nullptr);
  // Closing the queues ends a wait for a request or for a caller to take its result.
  requests_.close();
  results_.close();
  worker_.join();
}

void ConsoleCmdServer::serve() {
  NameThisThread("amp-console");
  while (auto req = requests_.recv()) {
    if (!results_.send(run(*req))) return;
  }
}

CommunicationCmdResTemplate ConsoleCmdServer::run(const CommunicationCmdReqTemplate& req) {
  CommunicationCmdResTemplate res{req.CollInterfaceName, false, req.FullName, req.FunPara};
  if (!isOpen_()) return res;
  if (answerOwed_) {
    // The previous command got no answer in its window; a late one may still be on its
    // way. It is dropped: wait until the console is quiet for one window (two at most).
    const auto giveUp = std::chrono::steady_clock::now() + 2 * replyWindow_;
    while (std::chrono::steady_clock::now() < giveUp && lines_.recv_for(replyWindow_)) {
    }
  }
  while (lines_.try_recv()) {
  }  // what came before this command is not its answer
  const Bytes raw(req.FunPara.begin(), req.FunPara.end());
  if (!xport_.TxRaw(raw)) return res;
  res.Status = lines_.recv_for(replyWindow_).has_value();
  answerOwed_ = !res.Status;
  return res;
}

}  // namespace kelp::link
