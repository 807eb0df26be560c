/*
 * Enumerates serial ports through libserialport, copying each name and transport and, for USB
 * ports, VID and PID as four lower-case hex digits, serial number and product.
 */
#include <fmt/format.h>
#include <libserialport.h>

#include "platform/system_ports.h"

namespace kelp::platform::detail {
namespace {

// Null strings from the library become empty.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

PortListing SystemPorts() {
  PortListing listing;
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* msg = sp_last_error_message();
    // Falls back to a fixed message when the library gives none; the message is freed after
    // copying.
    listing.error = Error(text(msg).empty() ? "serial port enumeration failed" : text(msg));
    sp_free_error_message(msg);
    return listing;
  }
  for (sp_port** p = ports; *p != nullptr; ++p) {
    PortDetails d;
    d.Name = text(sp_get_port_name(*p));
    d.IsUSB = sp_get_port_transport(*p) == SP_TRANSPORT_USB;
    if (d.IsUSB) {
      int vid = 0;
      int pid = 0;
      // VID and PID stay empty when the library cannot read them.
      if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
        d.VID = fmt::format("{:04x}", vid);
        d.PID = fmt::format("{:04x}", pid);
      }
      d.SerialNumber = text(sp_get_port_usb_serial(*p));
      d.Product = text(sp_get_port_usb_product(*p));
    }
    listing.ports.push_back(std::move(d));
  }
  // Freed only after every string has been copied out.
  sp_free_port_list(ports);
  return listing;
}

}  // namespace kelp::platform::detail
