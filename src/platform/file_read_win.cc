#include <fmt/format.h>
#include <windows.h>

#include "platform/file_read.h"
#include "platform/win_error.h"

namespace kelp::platform {
namespace {

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  // A directory, a pipe or a device (a COM port, say) is refused before anything could
  // wait on it: only disk files are read.
  const std::wstring wide = detail::Widen(path);
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return Error(path + ": not a regular file");
  }
  Handle f{::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) {
    return Error(fmt::format("open {}: {}", path, detail::SystemMessage(::GetLastError())));
  }
  if (::GetFileType(f.h) != FILE_TYPE_DISK) return Error(path + ": not a regular file");
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f.h, &size)) return Error(path + ": read error");
  const auto tooLarge = [&] {
    return Error(fmt::format("{}: larger than {} bytes", path, maxBytes));
  };
  if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) return tooLarge();
  std::string data;
  data.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return Error(path + ": read error");
    if (n == 0) return data;
    // The file may grow while it is read.
    if (data.size() + n > maxBytes) return tooLarge();
    data.append(buf, n);
  }
}

// The folder's access rules protect the file; its own mode bits say nothing on Windows.
Result<std::string> ReadPrivateFile(const std::string& path, std::size_t maxBytes) {
  return ReadRegularFile(path, maxBytes);
}

}  // namespace kelp::platform
