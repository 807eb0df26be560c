#pragma once

// One user of the serial transport, as a management session: protocol 0 ("nmp") runs
// request/response exchanges, whose responses the transport routes here while an
// exchange is in flight; protocol 2 ("coapserver") receives device-log packets one by
// one through RxDlt once registered with RxDltSesn. Built by SerialXport::BuildSesn and
// shared by the threads that use it; must not outlive its transport. Thread-safe.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/chan.h"
#include "nmp/sesn.h"
#include "nmp/transceiver.h"

namespace kelp::serial {

class SerialXport;

class SerialSesn : public nmp::Sesn {
 public:
  // Device-log packets wait here for the forwarder; a burst that outruns it is dropped
  // rather than holding the serial reader, so the queue carries a burst of some size.
  static constexpr std::size_t kMsgQueueDepth = 512;
  static constexpr std::size_t kMtuIn = 1024;

  SerialSesn(SerialXport& sx, nmp::SesnCfg cfg, nmp::Duration dltTimeout);
  ~SerialSesn() override;  // closes an open session
  SerialSesn(const SerialSesn&) = delete;
  SerialSesn& operator=(const SerialSesn&) = delete;

  Result<void> Close() override;
  bool IsOpen() override;
  Result<void> Open() override;
  Result<nmp::AcceptedSesn> RxAccept() override;
  Result<Bytes> RxCoap() override;
  Result<Bytes> RxDlt() override;
  void RxDltSesn() override;
  Result<void> TxDlt(ByteView data) override;
  Result<nmp::NmpRsp> TxRxMgmt(nmp::NmpMsg& msg, nmp::Duration timeout) override;
  Result<void> TxRxMgmtAsync(nmp::NmpMsg& msg, nmp::Duration timeout, Chan<nmp::NmpRsp>& rspQ,
                             Chan<Error>& errQ) override;

  // The largest encoded message this session sends: the transport's Mtu * 3 / 4.
  std::size_t MtuOut();
  std::size_t MtuIn() const { return kMtuIn; }
  const nmp::SesnCfg& Cfg() const { return cfg; }
  // Received packets not yet taken, while open (at most kMsgQueueDepth; when the queue is
  // full the transport's read thread waits for room).
  std::size_t Queued();
  // RxAccept and RxDlt calls in progress.
  int Waiting();

  // "&{MgmtProto:nmp sesn:0x...}" for console lines; "<nil>" for null.
  static std::string Describe(const SerialSesn* s);

 private:
  using PacketChan = std::shared_ptr<Chan<Bytes>>;
  struct OpenState {
    std::shared_ptr<nmp::Transceiver> txvr;
    PacketChan msgChan;
    std::shared_ptr<Chan<int>> stopChan;  // closed when the session closes, never written
  };

  // The state of the current open period, or the SesnClosedError `closedText`.
  Result<OpenState> current(const char* closedText);
  // Whether the open period whose queue is `ch` is still the current one.
  bool stillCurrent(const PacketChan& ch);
  // Counts RxAccept and RxDlt calls in progress, so Close can wait for them.
  void enterTask();
  void leaveTask();

  SerialXport& sx;
  const nmp::SesnCfg cfg;
  const nmp::Duration dltTimeout;

  std::mutex lifeMu;          // serialises Open and Close; taken before mu
  std::jthread dispatchTask;  // guarded by lifeMu

  std::mutex mu;        // taken before the transport lock
  bool isOpen = false;  // guarded by mu
  OpenState state;      // guarded by mu

  std::mutex taskMu;
  std::condition_variable tasksDone;
  int tasks = 0;  // guarded by taskMu
};

}  // namespace kelp::serial
