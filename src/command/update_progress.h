#pragma once

#include <cstdint>

namespace kelp::command {

// Progress of a firmware update in tenths of a percent: 50 after connecting, 100 after the
// switch to the boot loader, 150 after the erase, then 150 plus the written share of 800
// during the data step, 950 when the data is written and 1000 when done.
inline constexpr int kProgressConnected = 50;
inline constexpr int kProgressStep = 50;
inline constexpr int kProgressDataBase = 150;
inline constexpr int kProgressDataDone = 950;
inline constexpr int kProgressDone = 1000;

// The accumulated data share after one more block: p + blockLen / imageLen * 800, computed in
// single precision in that order, so the figures match the amplifier tools' own.
inline float AddBlockShare(float p, std::uint32_t blockLen, std::uint32_t imageLen) {
  return p + static_cast<float>(blockLen) / static_cast<float>(imageLen) * 800.0f;
}

// The progress value during the data step: the share truncated, plus the steps before it.
inline int DataProgress(float p) { return static_cast<int>(p) + kProgressDataBase; }

}  // namespace kelp::command
