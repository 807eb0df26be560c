#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "platform/interrupt_signal.h"
#include "platform/process_end.h"
#include "platform/service.h"
#include "platform/service_end.h"
#include "platform/win_error.h"

namespace kelp::platform {
namespace {

// How long the service manager is told to wait for the stop: the termination path
// writes two lines and ends the process, well within it.
constexpr DWORD kStopWaitHint = 10000;

std::atomic<bool> asService{false};
std::atomic<bool> stopRequested{false};
const std::function<void(bool)>* serviceBody = nullptr;  // set before the dispatcher starts

std::mutex statusMu;
SERVICE_STATUS_HANDLE statusHandle = nullptr;  // guarded by statusMu
DWORD checkPoint = 0;                          // guarded by statusMu

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD ownCode = 0, DWORD waitHint = 0) {
  std::lock_guard lk(statusMu);
  if (statusHandle == nullptr) return;
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = state;
  st.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  st.dwWin32ExitCode = exitCode;
  st.dwServiceSpecificExitCode = ownCode;
  st.dwWaitHint = waitHint;
  st.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : ++checkPoint;
  ::SetServiceStatus(statusHandle, &st);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The same way out as Ctrl+C: the termination line, "Main defer start", status 0.
      if (!stopRequested.exchange(true)) {
        Report(SERVICE_STOP_PENDING, NO_ERROR, 0, kStopWaitHint);
        RaiseInterrupt();
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  {
    std::lock_guard lk(statusMu);
    statusHandle = ::RegisterServiceCtrlHandlerExW(L"kelp-amp", OnServiceControl, nullptr);
    if (statusHandle == nullptr) return;
  }
  asService = true;
  // Files the server writes by relative name (swdl.log and its rotated copies) land in
  // the data folder, not in System32, the service's initial folder.
  if (const auto folder = DataFolder()) {
    const std::wstring wide = detail::Widen(*folder);
    ::CreateDirectoryW(wide.c_str(), nullptr);
    ::SetCurrentDirectoryW(wide.c_str());
  }
  Report(SERVICE_RUNNING);
  (*serviceBody)(true);
  EndProcess(0);
}

}  // namespace

std::optional<std::string> DataFolder() {
  PWSTR path = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
    out = detail::Narrow(path) + "\\kelp-amp";
  ::CoTaskMemFree(path);
  return out;
}

std::optional<std::string> SettingsFile() {
  auto folder = DataFolder();
  if (folder) *folder += "\\kelp-amp.conf";
  return folder;
}

void RunProgram(int argc, char** argv, const std::function<void(bool)>& body) {
  if (argc == 2 && std::string_view(argv[1]) == kServiceArgument) {
    serviceBody = &body;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L"kelp-amp"), ServiceMain},
                                    {nullptr, nullptr}};
    // Returns only once the service has stopped, or at once when no service manager
    // started this process.
    if (::StartServiceCtrlDispatcherW(table)) EndProcess(0);
    std::fprintf(stderr,
                 "kelp-amp: %s is for the Windows service manager (sc start kelp-amp); "
                 "run kelp-amp.exe without arguments in a console\n",
                 kServiceArgument);
    EndProcess(2);
  }
  body(false);
  EndProcess(0);
}

bool RunningAsService() { return asService.load(); }

namespace detail {

void ReportServiceEnd(int status) {
  if (!asService.load()) return;
  if (status == 0 || stopRequested.load()) {
    Report(SERVICE_STOPPED);
  } else {
    // A failure: the manager's recovery actions restart the service.
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(status));
  }
}

}  // namespace detail
}  // namespace kelp::platform
