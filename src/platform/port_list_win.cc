// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "platform/port_ancestry.h"
#include "platform/system_ports.h"
#include "platform/win_error.h"

namespace kelp::platform::detail {
namespace {

using detail::Narrow;

// The device interface class of serial ports (ntddser.h, a driver-kit header).
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
// The "Ports (COM & LPT)" setup class: also ports whose driver registers no interface.
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Deeper than any real device tree; ends a walk that loops.
constexpr int kMaxAncestry = 64;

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

// The instance IDs of the device and its ancestors, nearest first; `reachedRoot` tells
// whether the walk got to the top of the device tree.
std::vector<std::string> ancestry(DEVINST node, bool& reachedRoot) {
  std::vector<std::string> chain;
  reachedRoot = false;
  for (int depth = 0; depth < kMaxAncestry; ++depth) {
    wchar_t id[MAX_DEVICE_ID_LEN];
    if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) break;
    chain.push_back(Narrow(id));
    DEVINST parent = 0;
    const CONFIGRET cr = ::CM_Get_Parent(&parent, node, 0);
    if (cr == CR_NO_SUCH_DEVNODE) {  // the root has no parent
      reachedRoot = true;
      break;
    }
    if (cr != CR_SUCCESS) break;
    node = parent;
  }
  return chain;
}

bool isPrinterPort(const std::wstring& name) { return name.rfind(L"LPT", 0) == 0; }

// The ports of one device set (a setup class or an interface class) not yet listed.
void fromDeviceSet(PortListing& listing, const GUID& guid, DWORD flags) {
  const HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | flags);
  if (set == INVALID_HANDLE_VALUE) {
    if (!listing.error) listing.error = WinError("SetupDiGetClassDevs", "");
    return;
  }
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring portName = registryString(key, L"PortName");
    ::RegCloseKey(key);
    if (portName.empty() || isPrinterPort(portName)) continue;
    const std::string name = Narrow(portName);
    if (std::any_of(listing.ports.begin(), listing.ports.end(),
                    [&](const PortDetails& p) { return p.Name == name; })) {
      continue;
    }
    bool reachedRoot = false;
    const UsbJudgement usb = JudgeUsb(ancestry(dev.DevInst, reachedRoot), reachedRoot);
    PortDetails d;
    d.Name = name;
    d.IsUSB = usb.isUsb;
    d.VID = usb.vid;
    d.PID = usb.pid;
    d.SerialNumber = usb.serialNumber;
    if (usb.isUsb) d.Product = Narrow(deviceProperty(set, dev, SPDRP_DEVICEDESC));
    listing.ports.push_back(std::move(d));
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

// Ports that a driver maps without any device node (some virtual ports) appear only
// under HARDWARE\DEVICEMAP\SERIALCOMM. Nothing tells whether they are USB, so they
// count as USB and are tried (see JudgeUsb).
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
    if (port.empty() || known) continue;
    const UsbJudgement usb = JudgeUsb({}, false);
    listing.ports.push_back(PortDetails{port, usb.isUsb, {}, {}, {}, {}});
  }
  ::RegCloseKey(key);
}

}  // namespace

PortListing SystemPorts() {
  PortListing listing;
  fromDeviceSet(listing, kComPortInterface, DIGCF_DEVICEINTERFACE);
  fromDeviceSet(listing, kPortsClass, 0);
  fromSerialComm(listing);
  return listing;
}

}  // namespace kelp::platform::detail
