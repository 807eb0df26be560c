#pragma once

#include <cstdint>

namespace kelp::nmp {

// The next management sequence number. One counter per process, seeded from a random
// source on the first call, wrapping from 255 to 0. Thread-safe.
std::uint8_t NextNmpSeq();

}  // namespace kelp::nmp
