#pragma once

// Whether a Windows serial port is a USB device, and its USB identifiers, judged from
// the device instance IDs of the port and its ancestors, kept apart from the system
// calls so that every system builds and tests it.
//
// A USB serial port's own node may sit on a vendor's bus (FTDI's "FTDIBUS\...") or be
// one interface of a composite device ("USB\VID_..&PID_..&MI_00\..."); the USB device
// itself, with the serial number, is an ancestor: "USB\VID_0403&PID_6001\A50285BI".

#include <string>
#include <vector>

namespace kelp::platform {

struct UsbJudgement {
  bool isUsb = false;
  bool decided = true;  // false: the ancestry could not be read, and the port counts as USB
  std::string vid;      // four lower-case hex digits, USB only
  std::string pid;
  std::string serialNumber;  // empty when the device has none of its own
};

// `chain`: the port's instance ID, then its parent's, and so on; `reachedRoot`: the chain
// goes up to the root of the device tree (the walk did not fail on the way).
// USB when any of them is on a USB enumerator. Not USB when none is and the chain is
// whole. Otherwise undecided, and counted as USB: the amplifier's identity check turns
// away whatever else is probed, while a USB port never tried could be the amplifier.
UsbJudgement JudgeUsb(const std::vector<std::string>& chain, bool reachedRoot);

}  // namespace kelp::platform
