#pragma once

// The amplifier keeps its whole equaliser configuration as one image in its tuning
// memory, the image EQ read-back returns. A parameter write (module, channel, payload)
// changes the value it names in that image, where the image has a place for it, so a
// read-back shows what the tuning writes did.

#include <cstdint>

#include "core/bytes.h"

namespace kelp::ampsim {

// Applies an accepted parameter write to `tune`. Record payloads carry 4-byte
// little-endian integers: a biquad (slot, frequency, Q, gain in half dB, type, bypass),
// a delay (samples, bypass), a gain (dB, mute, invert), a limiter (gain, threshold,
// attack, release, each in half units) or a mixer row (one coefficient per input); the
// biquad block carries a count and 5 packed bytes per slot from slot 0. A part of the
// image that `tune` does not reach is left alone.
void ApplyParamWrite(std::int64_t module, std::int64_t channel, ByteView data, Bytes& tune);

}  // namespace kelp::ampsim
