/*
 * Feeds JudgeUsb instance-ID chains ordered nearest node first, as a device-tree walk yields them,
 * and compares every field of the judgement for each case.
 */
#include "platform/port_ancestry.h"

#include <gtest/gtest.h>

namespace kelp::platform {
namespace {

TEST(PortAncestry, JudgesUsbByAnyAncestorAndTakesIdentifiersFromTheUsbDevice) {
  struct Case {
    const char* what;
    std::vector<std::string> chain;
    bool reachedRoot;
    UsbJudgement want;
  };
  const std::string root = "HTREE\\ROOT\\0";
  // The root hub is on the USB enumerator but has no VID_, so it marks the port as USB without
  // supplying identifiers.
  const std::string hub = "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0";
  // The FTDIBUS node counts as USB but only a USB-enumerator node gives identifiers; an &MI_
  // interface gives VID/PID and its parent the serial; a serial holding '&' is dropped and the hub
  // above is not asked; lower-case IDs still match; an empty want means not USB and decided.
  const Case cases[] = {
      {"CDC device, its own node on USB",
       {"USB\\VID_0483&PID_5740\\3677375B3438", hub, "PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0",
        root},
       true,
       {true, true, "0483", "5740", "3677375B3438"}},
      {"FTDI: the port on FTDIBUS, the serial number on its USB parent",
       {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB\\VID_0403&PID_6001\\A50285BI", hub,
        root},
       true,
       {true, true, "0403", "6001", "A50285BI"}},
      {"one interface of a composite device",
       {"USB\\VID_2341&PID_8036&MI_00\\6&2A4B5C&0&0000", "USB\\VID_2341&PID_8036\\HIDPC", hub,
        root},
       true,
       {true, true, "2341", "8036", "HIDPC"}},
      {"a USB device without a serial number of its own, behind a hub that has one",
       {"USB\\VID_1A86&PID_7523\\5&1F0E6B2&0&3", "USB\\VID_05E3&PID_0610\\HUB123", hub, root},
       true,
       {true, true, "1a86", "7523", ""}},
      {"the motherboard's port", {"ACPI\\PNP0501\\1", "ACPI\\PNP0A08\\0", root}, true, {}},
      {"a virtual port pair", {"ROOT\\PORTS\\0000", root}, true, {}},
      {"a PCI card, walk cut short",
       {"PCI\\VEN_1415&DEV_C158\\4&1", "PCI\\VEN_8086"},
       false,
       {true, false, "", "", ""}},
      {"no device node at all (only the SERIALCOMM map)", {}, false, {true, false, "", "", ""}},
      {"USB seen although the walk failed above it",
       {"usb\\vid_067b&pid_2303\\6&3B2E5F1&0&2"},
       false,
       {true, true, "067b", "2303", ""}},
  };
  // Fields are checked one by one so a failure names both the field and the case.
  for (const Case& c : cases) {
    const UsbJudgement j = JudgeUsb(c.chain, c.reachedRoot);
    EXPECT_EQ(j.isUsb, c.want.isUsb) << c.what;
    EXPECT_EQ(j.decided, c.want.decided) << c.what;
    EXPECT_EQ(j.vid, c.want.vid) << c.what;
    EXPECT_EQ(j.pid, c.want.pid) << c.what;
    EXPECT_EQ(j.serialNumber, c.want.serialNumber) << c.what;
  }
}

}  // namespace
}  // namespace kelp::platform
