#include "platform/win_error.h"

namespace kelp::platform::detail {

namespace {

// The system's text for `err` in `lang` (0: the system's own search order: neutral,
// thread, user, system language, then US English), without the trailing line break;
// empty when there is none.
std::string messageIn(DWORD err, DWORD lang) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, lang, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return {};
  std::wstring_view msg(text, n);
  while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) {
    msg.remove_suffix(1);
  }
  std::string out = Narrow(msg);
  ::LocalFree(text);
  return out;
}

}  // namespace

std::string SystemMessage(DWORD err) {
  // English where the system has it, so logs read alike everywhere; otherwise the
  // system's language (a Chinese-only Windows has no English texts). The number always
  // follows, for searching and for the texts a language pack words differently.
  std::string text = messageIn(err, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = messageIn(err, 0);
  const std::string number = "Windows error " + std::to_string(err);
  return text.empty() ? number : text + " (" + number + ")";
}

Error WinError(std::string_view op, std::string_view name, DWORD err) {
  std::string text(op);
  if (!name.empty()) text.append(" ").append(name);
  return Error(text + ": " + SystemMessage(err));
}

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

}  // namespace kelp::platform::detail
