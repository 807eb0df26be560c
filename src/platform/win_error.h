#pragma once

// Windows error texts and UTF-16 conversion (Windows only; internal to the
// platform layer).

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelp::platform::detail {

// The system's text for `err` (English if installed, else the system's language) and
// its number: "Access is denied. (Windows error 5)"; "Windows error N" without a text.
std::string SystemMessage(DWORD err);

// "op name: <system text of err>"; `name` may be empty. Reads GetLastError()
// unless an error code is given.
Error WinError(std::string_view op, std::string_view name, DWORD err = ::GetLastError());

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace kelp::platform::detail
