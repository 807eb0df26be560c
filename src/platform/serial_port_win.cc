#include <windows.h>

#include "platform/serial_port.h"
#include "platform/win_error.h"

namespace kelp::platform {

// Every read and write is overlapped so that it can wait on the device and on
// `interrupted` together. Reading waits for a receive event (WaitCommEvent) and
// then takes what the driver holds without waiting (ReadIntervalTimeout MAXDWORD):
// a blocked read costs nothing and ends at once on Interrupt.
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

Result<void> configure(HANDLE port, const std::string& name, int baud) {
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
  if (!::SetCommTimeouts(port, &timeouts)) return WinError("SetCommTimeouts", name);
  if (!::SetCommMask(port, EV_RXCHAR)) return WinError("SetCommMask", name);
  // Bytes queued before this open belong to nobody who is listening now.
  (void)::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return Ok();
}

enum class Waited { kDone, kInterrupted };

// Completes an overlapped operation that returned ERROR_IO_PENDING, or cancels it
// once `interrupted` is set. On kDone, `*count` holds the bytes transferred.
Result<Waited> Complete(HANDLE port, OVERLAPPED& ov, HANDLE interrupted, DWORD* count,
                        const char* op, const std::string& name) {
  const HANDLE events[2] = {ov.hEvent, interrupted};
  const DWORD w = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (w == WAIT_OBJECT_0 + 1) {
    ::CancelIoEx(port, &ov);
    DWORD ignored = 0;
    (void)::GetOverlappedResult(port, &ov, &ignored, TRUE);  // the buffer is ours until then
    return Waited::kInterrupted;
  }
  if (!::GetOverlappedResult(port, &ov, count, TRUE)) return WinError(op, name);
  return Waited::kDone;
}

}  // namespace

Result<std::unique_ptr<SerialPort>> SerialPort::Open(const std::string& name, int baud) {
  auto device = std::make_unique<Device>();
  device->port =
      ::CreateFileW(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device->port == INVALID_HANDLE_VALUE) return WinError("open", name);
  std::unique_ptr<SerialPort> port(new SerialPort(name, std::move(device)));
  Device& d = *port->device_;
  d.interrupted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d.readDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d.writeDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!d.interrupted || !d.readDone || !d.writeDone) return WinError("CreateEvent", name);
  if (auto r = configure(d.port, name, baud); !r) return r.error();
  return port;
}

SerialPort::SerialPort(std::string name, std::unique_ptr<Device> device)
    : name_(std::move(name)), device_(std::move(device)) {}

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
      DWORD ignored = 0;
      auto w = Complete(d.port, ov, d.interrupted, &ignored, "read", name_);
      if (!w) return w.error();
      if (*w == Waited::kInterrupted) return Error("port closed");
    }
  }
}

Result<void> SerialPort::Write(ByteView data) {
  Device& d = *device_;
  std::size_t off = 0;
  while (off < data.size()) {
    if (::WaitForSingleObject(d.interrupted, 0) == WAIT_OBJECT_0) return Error("port closed");
    OVERLAPPED ov{};
    ov.hEvent = d.writeDone;
    ::ResetEvent(ov.hEvent);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - off, MAXDWORD));
    DWORD put = 0;
    if (!::WriteFile(d.port, data.data() + off, chunk, &put, &ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return WinError("write", name_);
      auto w = Complete(d.port, ov, d.interrupted, &put, "write", name_);
      if (!w) return w.error();
      if (*w == Waited::kInterrupted) return Error("port closed");
    }
    off += put;
  }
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
