#include "link/console_cmd_server.h"

#include "serial/serial_xport.h"

namespace kelp::link {

ConsoleCmdServer::ConsoleCmdServer(serial::SerialXport& xport, std::function<bool()> isOpen,
                                   Chan<CommunicationCmdReqTemplate>& requests,
                                   Chan<CommunicationCmdResTemplate>& results, std::chrono::milliseconds replyWindow)
    : xport_(xport), isOpen_(std::move(isOpen)), requests_(requests), results_(results), replyWindow_(replyWindow) {}

ConsoleCmdServer::~ConsoleCmdServer() { Stop(); }

void ConsoleCmdServer::Start() {
  // Up to 16 console lines wait here; each command first drops the earlier ones.
  xport_.SetConsoleLineHook([this](ByteView line) { lines_.try_send(std::string(line.begin(), line.end())); });
  worker_ = std::jthread([this] { serve(); });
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
  while (auto req = requests_.recv()) {
    if (!results_.send(run(*req))) return;
  }
}

CommunicationCmdResTemplate ConsoleCmdServer::run(const CommunicationCmdReqTemplate& req) {
  CommunicationCmdResTemplate res{req.CollInterfaceName, false, req.FullName, req.FunPara};
  if (!isOpen_()) return res;
  while (lines_.try_recv()) {
  }  // only an answer to this command counts
  const Bytes raw(req.FunPara.begin(), req.FunPara.end());
  if (!xport_.TxRaw(raw)) return res;
  res.Status = lines_.recv_for(replyWindow_).has_value();
  return res;
}

}  // namespace kelp::link
