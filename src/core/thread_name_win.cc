#include <windows.h>

#include <string>

#include "core/thread_name.h"

namespace kelp {

void NameThisThread(const char* name) {
  // SetThreadDescription came with Windows 10 1607; looked up, so older systems run too.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set == nullptr) return;
  const std::wstring wide(name, name + std::char_traits<char>::length(name));  // ASCII names
  set(GetCurrentThread(), wide.c_str());
}

}  // namespace kelp
