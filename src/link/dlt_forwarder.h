#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/bytes.h"
#include "core/chan.h"
#include "core/drop_count.h"
#include "core/result.h"
#include "nmp/sesn.h"
#include "serial/xport.h"
#include "tcplog/tcp_log_cfg.h"

namespace kelp::tcplog {
class TcpSesn;
}

namespace kelp::link {

// What device-log forwarding needs from the link object: its closed flag, its
// transport and its device-log session slot `sdlt`. Implemented by the link.
class DltLink {
 public:
  virtual ~DltLink() = default;
  // True while no amplifier port is open.
  virtual bool IsClosing() const = 0;
  // The link's transport (device-log sessions are built on it); never null once the
  // link is configured.
  virtual serial::Xport* Xport() = 0;
  // The `sdlt` slot.
  virtual void SetDltSesn(std::shared_ptr<nmp::Sesn> s) = 0;
  virtual std::shared_ptr<nmp::Sesn> DltSesn() = 0;
};

struct DltForwarderCfg {
  tcplog::TcpLogCfg tcp;                           // port 3490, write bound 2 s
  std::chrono::milliseconds readRetryPause{2000};  // after a failed read of the device log
  // Payloads waiting for the TCP side. Deep enough to carry a burst of device log across
  // the write bound, during which a write waits for clients that stopped reading (they are
  // closed after it), so readers lose nothing to them; only a TCP side that stays behind
  // drops payloads.
  std::size_t queueDepth = 512;
};

// Moves every device-log payload from the link's device-log session to the clients of
// the TCP log server: a forwarder thread (started once by TCPStart) takes payloads from
// the queue `msgChan` and writes them to the TCP session (all that queued up in one
// write); a reader thread (one per open
// period, started by DltStart) fills the queue. When the TCP clients fall behind and
// the queue is full, the reader drops payloads (counted on the console) instead of
// waiting, so the device log never stalls the serial line it shares with management. Owned by the
// link; thread-safe. Stop (idempotent, also run by the destructor) ends both threads and the TCP
// log server.
class DltForwarder {
 public:
  explicit DltForwarder(DltLink& link, DltForwarderCfg cfg = {});
  ~DltForwarder();
  DltForwarder(const DltForwarder&) = delete;
  DltForwarder& operator=(const DltForwarder&) = delete;

  // Opens the TCP log session (a failure is printed by it and otherwise ignored: every
  // payload is then dropped with its console line) and starts the forwarder. Always
  // succeeds; later calls do nothing.
  Result<void> TCPStart();
  // "Device is close" while the link is closed. Otherwise ends the reader of the previous
  // open period (waiting for it), builds a device-log session on the link's transport,
  // stores it as `sdlt`, opens and registers it, and starts a new reader.
  Result<void> DltStart();
  // Ends the reader (closing its session if still open) and the forwarder (after the
  // block it is writing; payloads still queued are dropped), then the TCP log server.
  void Stop();

  // The TCP log server's port (the chosen one when cfg.tcp.port was 0); 0 before TCPStart
  // or when listening failed.
  std::uint16_t TcpPort();

 private:
  void forward(std::stop_token st, tcplog::TcpSesn& out);
  void readDlt(std::stop_token st);
  // Asks the reader to end, closing its session if still open so a waiting read
  // returns; lifeMu held.
  void stopReader();

  DltLink& link;
  const DltForwarderCfg cfg;
  Chan<Bytes> msgChan;
  DropCount drops{"device log: {} payloads dropped, the TCP clients are behind"};  // reader only

  std::mutex lifeMu;                     // serialises TCPStart, DltStart and Stop
  bool stopped = false;                  // guarded by lifeMu
  std::unique_ptr<tcplog::TcpSesn> tcp;  // guarded by lifeMu; the forwarder uses it unlocked
  std::shared_ptr<nmp::Sesn>
      readerSesn;          // guarded by lifeMu; the session the reader was started for
  std::jthread forwarder;  // guarded by lifeMu
  std::jthread reader;     // guarded by lifeMu
};

}  // namespace kelp::link
