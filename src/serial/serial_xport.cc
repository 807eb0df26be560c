#include "serial/serial_xport.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/sleep.h"
#include "core/thread_name.h"
#include "platform/port_list.h"
#include "serial/serial_sesn.h"

namespace kelp::serial {
namespace {

constexpr std::size_t kDltGroupByte = 4;
constexpr std::uint8_t kDltGroup = 0x43;

}  // namespace

SerialXport::SerialXport(XportCfg c, XportTiming t) : timing(t), cfg(std::move(c)) {}

SerialXport::~SerialXport() { (void)Stop(); }

std::shared_ptr<nmp::Sesn> SerialXport::BuildSesn(const nmp::SesnCfg& c) {
  return std::make_shared<SerialSesn>(*this, c, timing.dltTimeout);
}

Result<void> SerialXport::Start() {
  std::lock_guard life(lifeMu);
  std::string path;
  int baud;
  {
    std::lock_guard lk(mu);
    if (port) return Error("Already started");
    // Slots belong to one period of the port: a new one begins with all of them free,
    // whatever an earlier period left behind.
    acceptSesn = rspSesn = dltSesn = Slot{};
    dltOwner.store(nullptr);
  }
  {
    std::lock_guard lk(cfgMu);
    path = cfg.DevPath;
    baud = cfg.Baud;
  }
  auto opened = platform::SerialPort::Open(path, baud);
  if (!opened) return opened.error();
  platform::SerialPort* p = opened->get();
  std::jthread r([this, p](std::stop_token st) { readLoop(st, p); });
  {
    std::lock_guard lk(mu);
    port = std::move(*opened);
    started.store(true, std::memory_order_release);
    stopping = r.get_stop_token();
  }
  reader = std::move(r);
  return Ok();
}

Result<void> SerialXport::Stop() {
  std::lock_guard life(lifeMu);
  // A read thread waiting on a full session queue lets go; a Tx pausing between lines
  // gives up.
  reader.request_stop();
  // `port` changes only under lifeMu, so it can be read here without mu; interrupting
  // first also ends a Tx blocked in a write while it holds mu.
  platform::SerialPort* p = port.get();
  if (p == nullptr) return Ok();
  p->Interrupt();
  {
    std::lock_guard lk(mu);
    closing = true;
  }
  if (reader.joinable()) reader.join();
  std::lock_guard lk(mu);
  auto closed = port->Close();
  port.reset();
  started.store(false, std::memory_order_release);
  closing = false;
  return closed;
}

Result<void> SerialXport::Tx(ByteView msg) {
  auto lines = FrameLines(msg);
  if (!lines) return lines.error();
  std::lock_guard lk(mu);
  for (std::size_t i = 0; i < lines->size(); ++i) {
    // The device needs time between the lines of one packet; the lock keeps the lines
    // of two packets from interleaving.
    if (i > 0 && !SleepFor(stopping, timing.linePause)) return Error("sx is closing\r\n");
    const std::string& line = (*lines)[i];
    if (auto r = txRaw(ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
        !r)
      return r;
  }
  return Ok();
}

Result<void> SerialXport::TxRaw(ByteView data) {
  std::lock_guard lk(mu);
  return txRaw(data);
}

Result<void> SerialXport::txRaw(ByteView data) {
  if (closing) return Error("sx is closing\r\n");
  if (!port) return Error("sx port is nil\r\n");
  return port->Write(data);
}

void SerialXport::SetPort(std::string name) {
  std::lock_guard lk(cfgMu);
  cfg.DevPath = std::move(name);
}

std::string SerialXport::GetPort() {
  std::lock_guard lk(cfgMu);
  return cfg.DevPath;
}

XportCfg SerialXport::Cfg() {
  std::lock_guard lk(cfgMu);
  return cfg;
}

std::vector<std::string> SerialXport::GetPortList() {
  const platform::PortListing listing = platform::GetDetailedPortsList();
  console::Printf("the port detail {}\r\n", platform::Describe(listing.ports));
  if (listing.error) console::Printf("Get Ports List fail {}\r\n", listing.error->Message());
  std::vector<std::string> usb;
  for (const auto& p : listing.ports) {
    if (p.IsUSB) usb.push_back(p.Name);
  }
  if (listing.ports.empty()) console::Line("No serial ports found!");
  if (usb.empty()) console::Write("No serial ports found!");
  std::lock_guard lk(mu);
  ports = usb;
  return usb;
}

std::vector<std::string> SerialXport::Ports() {
  std::lock_guard lk(mu);
  return ports;
}

void SerialXport::SetConsoleLineHook(ConsoleLineHook h) {
  std::lock_guard lk(mu);
  hook = h ? std::make_shared<const ConsoleLineHook>(std::move(h)) : nullptr;
}

SerialXport::Slot& SerialXport::slotOf(SlotKind kind) {
  switch (kind) {
    case SlotKind::kAccept:
      return acceptSesn;
    case SlotKind::kRsp:
      return rspSesn;
    case SlotKind::kDlt:
      break;
  }
  return dltSesn;
}

Result<void> SerialXport::setSlot(Slot& slot, SerialSesn* s, PacketChan ch) {
  if (closing) return Error("Transport closed");
  if (slot.sesn != nullptr && (slot.sesn != s || slot.ch != ch)) return Error("Transport busy");
  slot.claims = slot.sesn == nullptr ? 1 : slot.claims + 1;
  slot.sesn = s;
  slot.ch = std::move(ch);
  dltOwner.store(dltSesn.sesn);
  return Ok();
}

void SerialXport::releaseSlot(SlotKind kind, const SerialSesn* s, const PacketChan& ch) {
  std::lock_guard lk(mu);
  Slot& slot = slotOf(kind);
  if (slot.sesn != s || slot.ch != ch) return;
  if (--slot.claims > 0) return;
  slot = Slot{};
  dltOwner.store(dltSesn.sesn);
}

Result<void> SerialXport::setRspSesn(SerialSesn* s, PacketChan ch) {
  std::lock_guard lk(mu);
  return setSlot(rspSesn, s, std::move(ch));
}

Result<void> SerialXport::setAcceptSesn(SerialSesn* s, PacketChan ch) {
  console::Printf("set acceptSesn: {}\n", SerialSesn::Describe(s));
  std::lock_guard lk(mu);
  return setSlot(acceptSesn, s, std::move(ch));
}

Result<void> SerialXport::setDltSesn(SerialSesn* s, PacketChan ch) {
  console::Printf("set dltSesn1: {}\n", SerialSesn::Describe(s));
  std::lock_guard lk(mu);
  console::Printf("set dltSesn:2 {}\n", SerialSesn::Describe(s));
  if (closing) return Error("Transport closed");
  if (dltSesn.sesn != nullptr && (dltSesn.sesn != s || dltSesn.ch != ch))
    return Error("Transport busy");
  console::Printf("set dltSesn:3 {}\n", SerialSesn::Describe(s));
  dltSesn = Slot{s, std::move(ch), 1};
  dltOwner.store(s);
  return Ok();
}

bool SerialXport::isDltSesn(const SerialSesn* s) { return dltOwner.load() == s; }

void SerialXport::clearSlotsOf(const SerialSesn* s) {
  std::lock_guard lk(mu);
  const std::pair<Slot*, const char*> slots[] = {{&acceptSesn, "Close acceptsesn !!!"},
                                                 {&dltSesn, "Close dltSesn !!!"},
                                                 {&rspSesn, "Close rspSesn !!!"}};
  for (const auto& [slot, text] : slots) {
    if (slot->sesn == s) {
      console::Line(text);
      *slot = Slot{};
    }
  }
  dltOwner.store(dltSesn.sesn);
}

void SerialXport::readLoop(std::stop_token st, platform::SerialPort* p) {
  NameThisThread("serial-read");
  rx.ResetLines();
  std::uint8_t buf[4096];
  while (!st.stop_requested()) {
    auto n = p->Read(buf);
    const bool failed = !n || *n == 0;
    if (n && *n == 0) rx.ResetLines();  // end of input: start a fresh line reader
    if (!failed) {
      for (RxEvent& ev : rx.Push(ByteView(buf, *n))) handle(std::move(ev), st);
    }
    {
      std::lock_guard lk(mu);
      if (closing) return;
    }
    if (failed) {
      // An unplugged device fails every read at once: pace the retries, stop promptly.
      SleepFor(st, timing.readRetryPause);
    }
  }
}

void SerialXport::handle(RxEvent ev, const std::stop_token& st) {
  switch (ev.kind) {
    case RxEvent::Kind::kPacket:
      route(std::move(ev.data), st);
      return;
    case RxEvent::Kind::kConsole: {
      std::shared_ptr<const ConsoleLineHook> h;
      {
        std::lock_guard lk(mu);
        h = hook;
      }
      if (h) (*h)(ev.data);
      return;
    }
    case RxEvent::Kind::kError:
      if (ev.badCrc) console::Printf("CRC Error 0x{:x}", *ev.badCrc);
      return;  // receive errors are dropped; the read goes on
  }
}

void SerialXport::route(Bytes pkt, const std::stop_token& st) {
  std::lock_guard lk(mu);
  if (closing || pkt.empty()) return;
  const bool dlt =
      pkt.size() > kDltGroupByte && pkt[kDltGroupByte] == kDltGroup && dltSesn.sesn != nullptr;
  const PacketChan ch = dlt ? dltSesn.ch : rspSesn.ch;
  if (!ch) return;
  if (dlt) {
    // The device log never holds up the line: management answers behind it would wait
    // for the slowest log client. What its reader cannot take now is lost.
    if (!ch->try_send(std::move(pkt))) dltDrops.Drop();
    return;
  }
  // The lock stays held while the session's queue is full, so nothing else passes the
  // transport meanwhile; closing the session or stopping the transport ends the wait.
  (void)ch->send(std::move(pkt), st);
}

}  // namespace kelp::serial
