#include <windows.h>

#include <chrono>

#include "platform/comm_wait.h"
#include "platform/serial_port.h"
#include "platform/win_error.h"

namespace kelp::platform {

// Every read and write is overlapped so that it can wait on the device and on
// `interrupted` together. Reading waits for a receive event (WaitCommEvent) and
// then takes what the driver holds without waiting (ReadIntervalTimeout MAXDWORD):
// a blocked read costs nothing and ends at once on Interrupt (comm_wait.h tells how
// the events are trusted). Writing is bounded by the driver's write time-out, and by
// a wait of our own a little longer for drivers that ignore it.
struct SerialPort::Device {
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE interrupted = nullptr;  // manual-reset: once set, stays set
  HANDLE readDone = nullptr;     // events of the reader's and the writer's operations
  HANDLE writeDone = nullptr;
};

namespace {

using detail::WinError;

// "COM5" opens as "\\.\COM5", which also reaches ports above COM9; a name that
// already carries a device prefix is used as it is.
std::wstring DevicePath(const std::string& name) {
  std::wstring wide = detail::Widen(name);
  if (wide.rfind(L"\\\\", 0) == 0) return wide;
  return L"\\\\.\\" + wide;
}

static_assert(kCommRxCharEvent == EV_RXCHAR);

// How much longer than the driver's write time-out a write is waited for before it is
// cancelled: a driver that honours the time-out completes the write itself.
constexpr DWORD kWriteCancelGraceMs = 1000;

Result<void> configure(HANDLE port, const std::string& name, int baud,
                       std::chrono::milliseconds writeBound) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return WinError("GetCommState", name);
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!::SetCommState(port, &dcb)) return WinError("SetCommState", name);

  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // a read returns what is there, at once
  // A write ends after this even when the device takes nothing (zero would mean never).
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(writeBound.count());
  if (!::SetCommTimeouts(port, &timeouts)) return WinError("SetCommTimeouts", name);
  if (!::SetCommMask(port, EV_RXCHAR)) return WinError("SetCommMask", name);
  // Bytes queued before this open belong to nobody who is listening now.
  (void)::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return Ok();
}

enum class Waited { kDone, kInterrupted, kTimedOut };

// Cancels a pending operation and waits until the driver let go of its buffer; returns
// what it transferred before.
DWORD Cancel(HANDLE port, OVERLAPPED& ov) {
  ::CancelIoEx(port, &ov);
  DWORD count = 0;
  (void)::GetOverlappedResult(port, &ov, &count, TRUE);  // the buffer is ours until then
  return count;
}

// Completes an overlapped operation that returned ERROR_IO_PENDING, or cancels it
// once `interrupted` is set or `timeoutMs` passed. `*count` holds the bytes
// transferred (also those before a time-out).
Result<Waited> Complete(HANDLE port, OVERLAPPED& ov, HANDLE interrupted, DWORD* count,
                        const char* op, const std::string& name, DWORD timeoutMs = INFINITE) {
  const HANDLE events[2] = {ov.hEvent, interrupted};
  const DWORD w = ::WaitForMultipleObjects(2, events, FALSE, timeoutMs);
  if (w == WAIT_OBJECT_0 + 1) {
    *count = Cancel(port, ov);
    return Waited::kInterrupted;
  }
  if (w == WAIT_TIMEOUT) {
    *count = Cancel(port, ov);
    return Waited::kTimedOut;
  }
  if (!::GetOverlappedResult(port, &ov, count, TRUE)) return WinError(op, name);
  return Waited::kDone;
}

// The bytes in the driver's input queue.
Result<DWORD> Queued(HANDLE port, const std::string& name) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!::ClearCommError(port, &errors, &stat)) return WinError("ClearCommError", name);
  return stat.cbInQue;
}

}  // namespace

Result<std::unique_ptr<SerialPort>> SerialPort::Open(const std::string& name, int baud,
                                                     std::chrono::milliseconds writeBound) {
  auto device = std::make_unique<Device>();
  device->port =
      ::CreateFileW(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device->port == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // Serial ports open exclusively: this is what another program holding it looks like.
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
      return Error("open " + name + ": the port is in use by another program (" +
                   detail::SystemMessage(err) + ")");
    }
    return WinError("open", name, err);
  }
  std::unique_ptr<SerialPort> port(new SerialPort(name, std::move(device), writeBound));
  Device& d = *port->device_;
  d.interrupted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d.readDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d.writeDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!d.interrupted || !d.readDone || !d.writeDone) return WinError("CreateEvent", name);
  if (auto r = configure(d.port, name, baud, writeBound); !r) return r.error();
  return port;
}

SerialPort::SerialPort(std::string name, std::unique_ptr<Device> device,
                       std::chrono::milliseconds writeBound)
    : name_(std::move(name)), writeBound_(writeBound), device_(std::move(device)) {}

SerialPort::~SerialPort() {
  (void)Close();
  for (HANDLE h : {device_->interrupted, device_->readDone, device_->writeDone}) {
    if (h) ::CloseHandle(h);
  }
}

Result<std::size_t> SerialPort::Read(std::span<std::uint8_t> buf) {
  Device& d = *device_;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), MAXDWORD));
  for (;;) {
    if (::WaitForSingleObject(d.interrupted, 0) == WAIT_OBJECT_0) return Error("port closed");
    OVERLAPPED ov{};
    ov.hEvent = d.readDone;
    ::ResetEvent(ov.hEvent);
    DWORD got = 0;
    if (!::ReadFile(d.port, buf.data(), want, &got, &ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return WinError("read", name_);
      auto w = Complete(d.port, ov, d.interrupted, &got, "read", name_);
      if (!w) return w.error();
      if (*w == Waited::kInterrupted) return Error("port closed");
    }
    if (got > 0) return static_cast<std::size_t>(got);

    // Nothing buffered: sleep until the driver reports received bytes.
    ov = OVERLAPPED{};
    ov.hEvent = d.readDone;
    ::ResetEvent(ov.hEvent);
    DWORD mask = 0;
    if (!::WaitCommEvent(d.port, &mask, &ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return WinError("read", name_);
      // A byte that came after the read above may raise no event on this driver.
      auto queued = Queued(d.port, name_);
      if (!queued || AfterArming(*queued) == CommWaitStep::kRead) {
        (void)Cancel(d.port, ov);
        if (!queued) return queued.error();
        continue;
      }
      DWORD ignored = 0;
      auto w = Complete(d.port, ov, d.interrupted, &ignored, "read", name_);
      if (!w) return w.error();
      if (*w == Waited::kInterrupted) return Error("port closed");
    }
    auto queued = Queued(d.port, name_);
    if (!queued) return queued.error();
    if (AfterWake(mask, *queued) == CommWaitStep::kPauseAndRead &&
        ::WaitForSingleObject(d.interrupted, static_cast<DWORD>(kEmptyWakePause.count())) ==
            WAIT_OBJECT_0) {
      return Error("port closed");
    }
  }
}

Result<void> SerialPort::Write(ByteView data) {
  Device& d = *device_;
  if (data.empty()) return Ok();
  if (::WaitForSingleObject(d.interrupted, 0) == WAIT_OBJECT_0) return Error("port closed");
  if (data.size() > MAXDWORD) return Error("write " + name_ + ": more than 4 GiB at once");
  OVERLAPPED ov{};
  ov.hEvent = d.writeDone;
  ::ResetEvent(ov.hEvent);
  const DWORD size = static_cast<DWORD>(data.size());
  DWORD put = 0;
  if (!::WriteFile(d.port, data.data(), size, &put, &ov)) {
    if (::GetLastError() != ERROR_IO_PENDING) return WinError("write", name_);
    const DWORD limit = static_cast<DWORD>(writeBound_.count()) + kWriteCancelGraceMs;
    auto w = Complete(d.port, ov, d.interrupted, &put, "write", name_, limit);
    if (!w) return w.error();
    if (*w == Waited::kInterrupted) return Error("port closed");
  }
  // The driver's write time-out ends a write short; a write completed empty would
  // only repeat the same.
  if (put != size) return writeTimedOut(put, data.size());
  return Ok();
}

void SerialPort::Interrupt() { ::SetEvent(device_->interrupted); }

Result<void> SerialPort::Close() {
  if (device_->port == INVALID_HANDLE_VALUE) return Ok();
  const HANDLE port = device_->port;
  device_->port = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(port)) return WinError("close", name_);
  return Ok();
}

}  // namespace kelp::platform
