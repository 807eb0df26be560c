#pragma once

#include <cstdint>
#include <stop_token>
#include <utility>

#include "command/device.h"
#include "core/bytes.h"

// The building blocks of firmware image management, shared by the single-step image
// commands and the update job. Each returns one result code: 1 when the exchange failed,
// otherwise the device's "rc". Stateless; thread-safe.
namespace kelp::command {

// Running modes of the amplifier (the image "session").
inline constexpr std::int64_t kModeApplication = 1;
inline constexpr std::int64_t kModeBootLoader = 2;

// (rc, session); session is 0 when the exchange failed.
std::pair<std::int64_t, std::int64_t> ImageSessionReadFunc(Device& dev);
std::int64_t ImageSessionWriteFunc(Device& dev, std::int64_t mode);
// Uses the erase time-out (2 s by default).
std::int64_t ImageEraseWriteFunc(Device& dev, std::uint32_t address, std::uint32_t length);
std::int64_t ImageDataWriteFunc(Device& dev, std::uint32_t address, std::uint32_t length,
                                std::uint32_t offset, ByteView data);

// Switches the running mode, waits for the amplifier to restart (2 s by default) and
// confirms the mode it reports: 0 when it runs `mode`, else 1 or the failing result code.
// A stop request ends the wait early and fails the switch.
std::int64_t ImageModeSet(Device& dev, std::int64_t mode, std::stop_token stop = {});

}  // namespace kelp::command
