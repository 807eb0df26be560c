#pragma once

// The serial transport to the amplifier: owns the port and its read thread, sends each
// management message as framed lines, reassembles received lines into verified packets
// and routes them: device-log packets (byte 4 == 0x43) to the device-log session, all
// others to the session that has an exchange in flight. Lines without a frame marker
// go to the console-line hook. Owned by the amplifier link for the life of the process;
// sessions it builds must not outlive it. Thread-safe.
//
//   SerialXport sx(XportCfg{});          // nothing opened yet
//   sx.SetPort("/dev/ttyUSB1");
//   if (auto r = sx.Start(); !r) ...     // opens the port, starts the read thread
//   auto ss = sx.BuildSesn({nmp::MgmtProto::kNmp});  ss->Open();
//   ... transactions on *ss ...
//   ss->Close();  sx.Stop();

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/chan.h"
#include "core/drop_count.h"
#include "platform/serial_port.h"
#include "serial/framing.h"
#include "serial/xport.h"

namespace kelp::serial {

class SerialSesn;

class SerialXport : public Xport {
 public:
  explicit SerialXport(XportCfg cfg, XportTiming timing = {});
  ~SerialXport() override;  // Stop()
  SerialXport(const SerialXport&) = delete;
  SerialXport& operator=(const SerialXport&) = delete;

  std::shared_ptr<nmp::Sesn> BuildSesn(const nmp::SesnCfg& cfg) override;

  // Opens cfg.DevPath and starts the read thread; "Already started" if a port is open.
  Result<void> Start() override;
  // Closes the port and waits for the read thread; returns the close error. Succeeds at
  // once when stopped. Must not be called from the console-line hook.
  Result<void> Stop() override;
  // Frames and writes one message, pausing linePause between its lines; the whole
  // message is written under the transport lock. Fails with "sx is closing\r\n" while
  // stopping (Stop ends the pause between lines too), "sx port is nil\r\n" without a port, or the
  // port's write error.
  Result<void> Tx(ByteView msg) override;
  // Writes bytes unframed (console commands), under the transport lock; same errors.
  Result<void> TxRaw(ByteView data);

  void SetPort(std::string name);
  std::string GetPort();
  // Whether a port is open. Takes no lock, so it answers at once also while a send holds
  // the transport lock.
  bool IsStart() const { return started.load(std::memory_order_acquire); }
  XportCfg Cfg();

  // Lists the USB serial ports (KELP_AMP_SERIAL_PORTS overrides), printing the details;
  // the result is also kept as Ports().
  std::vector<std::string> GetPortList();
  std::vector<std::string> Ports();

  // Called on the read thread with every received line that carries no frame marker
  // (line end removed). Runs without the transport lock; keep it short.
  using ConsoleLineHook = std::function<void(ByteView line)>;
  void SetConsoleLineHook(ConsoleLineHook hook);

 private:
  friend class SerialSesn;
  using PacketChan = std::shared_ptr<Chan<Bytes>>;
  // A slot names the session that receives packets and the queue of that session's
  // open period; `claims` counts the exchanges of that period holding the response slot.
  struct Slot {
    SerialSesn* sesn = nullptr;
    PacketChan ch;
    int claims = 0;
  };
  enum class SlotKind { kAccept, kRsp, kDlt };

  // Session slots, under the transport lock: "Transport closed" while stopping,
  // "Transport busy" when another session holds the slot.
  Result<void> setRspSesn(SerialSesn* s, PacketChan ch);
  Result<void> setAcceptSesn(SerialSesn* s, PacketChan ch);
  Result<void> setDltSesn(SerialSesn* s, PacketChan ch);
  // Gives back one claim of `s` with the queue `ch`; the slot empties with the last one.
  // Never refused, also not while the transport stops, so no way out of an exchange
  // leaves the slot taken. A slot that holds another session or an earlier open period
  // of `s` is left alone.
  void releaseSlot(SlotKind kind, const SerialSesn* s, const PacketChan& ch);
  bool isDltSesn(const SerialSesn* s);
  // Empties every slot that holds `s`, printing "Close ... !!!" for each.
  void clearSlotsOf(const SerialSesn* s);

  Slot& slotOf(SlotKind kind);                                     // mu held
  Result<void> setSlot(Slot& slot, SerialSesn* s, PacketChan ch);  // mu held
  Result<void> txRaw(ByteView data);                               // mu held
  void readLoop(std::stop_token st, platform::SerialPort* p);
  void handle(RxEvent ev, const std::stop_token& st);
  void route(Bytes pkt, const std::stop_token& st);

  const XportTiming timing;
  std::mutex lifeMu;    // serialises Start and Stop
  std::jthread reader;  // guarded by lifeMu

  // The configuration has a lock of its own, held only to read or set it, so the device
  // path is at hand also while a send holds the transport lock.
  std::mutex cfgMu;
  XportCfg cfg;  // guarded by cfgMu

  std::mutex mu;                               // the transport lock
  std::unique_ptr<platform::SerialPort> port;  // guarded by mu; changed under lifeMu too
  std::atomic<bool> started{false};            // port != nullptr; written with port
  std::stop_token stopping;                    // guarded by mu; the read thread's, set by Start
  bool closing = false;                        // guarded by mu
  Slot acceptSesn, rspSesn, dltSesn;           // guarded by mu
  // dltSesn.sesn, readable without the lock: a device-log reader checks it while the
  // read thread may hold the lock waiting for room in the response session's full queue.
  std::atomic<const SerialSesn*> dltOwner{nullptr};
  DropCount dltDrops{"device log: {} packets dropped, its reader is behind"};  // guarded by mu
  std::vector<std::string> ports;                                              // guarded by mu
  std::shared_ptr<const ConsoleLineHook> hook;                                 // guarded by mu

  RxDecoder rx;  // read thread only; the half packet survives Stop and Start
};

}  // namespace kelp::serial
