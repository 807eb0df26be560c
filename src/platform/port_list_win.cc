// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/system_ports.h"
#include "platform/win_error.h"

namespace kelp::platform::detail {
namespace {

using detail::Narrow;

// The device interface class of serial ports (ntddser.h, a driver-kit header).
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

std::wstring registryString(HKEY key, const wchar_t* value) {
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(out.data()),
                         &size) != ERROR_SUCCESS) {
    return {};
  }
  out.resize(size / sizeof(wchar_t));
  while (!out.empty() && out.back() == L'\0') out.pop_back();
  return out;
}

std::wstring deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property) {
  wchar_t buf[512];
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type, reinterpret_cast<BYTE*>(buf),
                                           sizeof buf, nullptr) ||
      type != REG_SZ) {
    return {};
  }
  buf[std::size(buf) - 1] = L'\0';
  return buf;
}

std::wstring instanceId(HDEVINFO set, SP_DEVINFO_DATA& dev) {
  wchar_t buf[512];
  if (!::SetupDiGetDeviceInstanceIdW(set, &dev, buf, static_cast<DWORD>(std::size(buf)), nullptr)) {
    return {};
  }
  return buf;
}

// The four hex digits after `key` ("VID_" or "PID_") in a device instance ID.
std::string idField(const std::wstring& id, const wchar_t* key) {
  const auto at = id.find(key);
  if (at == std::wstring::npos || at + 8 > id.size()) return {};
  std::string hex = Narrow(id.substr(at + 4, 4));
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return hex;
}

// Fills the USB identifiers from an instance ID like "USB\VID_0483&PID_5740\3677375B3438":
// the last part is the device's serial number unless Windows made one up (it then
// contains '&') or the port is one interface of a composite device ("&MI_").
void usbIdentifiers(const std::wstring& id, PortDetails& d) {
  d.VID = idField(id, L"VID_");
  d.PID = idField(id, L"PID_");
  const auto slash = id.rfind(L'\\');
  if (slash != std::wstring::npos && id.find(L"&MI_") == std::wstring::npos) {
    const std::wstring serial = id.substr(slash + 1);
    if (serial.find(L'&') == std::wstring::npos) d.SerialNumber = Narrow(serial);
  }
}

bool isUsbEnumerator(std::wstring name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](wchar_t c) { return std::towupper(c); });
  return name == L"USB" || name == L"FTDIBUS";  // FTDI's driver enumerates its own bus
}

void fromSetupApi(PortListing& listing) {
  const HDEVINFO set = ::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    listing.error = WinError("SetupDiGetClassDevs", "");
    return;
  }
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring portName = registryString(key, L"PortName");
    ::RegCloseKey(key);
    if (portName.empty()) continue;

    PortDetails d;
    d.Name = Narrow(portName);
    d.IsUSB = isUsbEnumerator(deviceProperty(set, dev, SPDRP_ENUMERATOR_NAME));
    if (d.IsUSB) {
      usbIdentifiers(instanceId(set, dev), d);
      d.Product = Narrow(deviceProperty(set, dev, SPDRP_DEVICEDESC));
    }
    listing.ports.push_back(std::move(d));
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

// Ports that a driver maps without a device interface (legacy ports, some virtual
// ports) appear only under HARDWARE\DEVICEMAP\SERIALCOMM; they are not USB.
void fromSerialComm(PortListing& listing) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = static_cast<DWORD>(std::size(name));
    wchar_t data[256];
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = ::RegEnumValueW(key, i, name, &nameLen, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataSize / sizeof(wchar_t)] = L'\0';
    const std::string port = Narrow(data);
    const bool known = std::any_of(listing.ports.begin(), listing.ports.end(),
                                   [&](const PortDetails& p) { return p.Name == port; });
    if (!port.empty() && !known) listing.ports.push_back(PortDetails{port, false, {}, {}, {}, {}});
  }
  ::RegCloseKey(key);
}

}  // namespace

PortListing SystemPorts() {
  PortListing listing;
  fromSetupApi(listing);
  fromSerialComm(listing);
  return listing;
}

}  // namespace kelp::platform::detail
