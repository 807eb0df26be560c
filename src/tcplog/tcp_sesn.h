#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "nmp/sesn.h"
#include "tcplog/client_manager.h"
#include "tcplog/tcp_listener.h"
#include "tcplog/tcp_log_cfg.h"

namespace kelp::tcplog {

// The session of the TCP log server: Open starts a listener, TxDlt writes a block to
// every connected client. It carries no management traffic. Owned by the device-log
// forwarder; thread-safe. Listeners it started keep accepting after Close (a second
// Open on the same port therefore fails) and end only with the session.
class TcpSesn final : public nmp::Sesn {
 public:
  explicit TcpSesn(TcpLogCfg cfg = {});
  ~TcpSesn() override;  // stops every listener it started
  TcpSesn(const TcpSesn&) = delete;
  TcpSesn& operator=(const TcpSesn&) = delete;

  // Disconnects every client and forgets the client manager.
  Result<void> Close() override;
  bool IsOpen() override;
  // Starts a listener and keeps its client manager.
  Result<void> Open() override;
  // No peer offers sessions here: an empty result.
  Result<nmp::AcceptedSesn> RxAccept() override;
  // Nothing is received here: empty bytes.
  Result<Bytes> RxCoap() override;
  Result<Bytes> RxDlt() override;
  void RxDltSesn() override;
  // The bytes, unframed, to every connected client (ClientManager::WriteToTcpAll).
  Result<void> TxDlt(ByteView data) override;
  // Management exchanges are not carried: "Invalid operation" (posted for the async form).
  Result<nmp::NmpRsp> TxRxMgmt(nmp::NmpMsg& msg, nmp::Duration timeout) override;
  Result<void> TxRxMgmtAsync(nmp::NmpMsg& msg, nmp::Duration timeout, Chan<nmp::NmpRsp>& rspQ,
                             Chan<Error>& errQ) override;

  // The port of the latest listener started; 0 before the first successful Open.
  std::uint16_t Port();

 private:
  const TcpLogCfg cfg;
  std::mutex mu;
  std::vector<std::unique_ptr<TcpListener>> listeners;  // guarded by mu
  std::shared_ptr<ClientManager> clm;                   // guarded by mu; null while closed
};

}  // namespace kelp::tcplog
