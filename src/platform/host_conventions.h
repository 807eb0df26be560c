#pragma once

// What users of each system expect to see and to have.

namespace kelp::platform {

// A serial port name as the system writes it, for help texts and examples.
#ifdef _WIN32
inline constexpr const char* kExamplePortName = "COM3";
#else
inline constexpr const char* kExamplePortName = "/dev/ttyUSB0";
#endif

// Makes gRPC clients resolve host names as the rest of the system does. On Windows
// gRPC's own DNS client (c-ares) asks the DNS servers only and fails on the LAN names
// that Windows resolves (NetBIOS, LLMNR, mDNS, the hosts file): the system resolver is
// chosen unless GRPC_DNS_RESOLVER says otherwise. Call before the first channel.
void UseSystemNameResolver();

}  // namespace kelp::platform
