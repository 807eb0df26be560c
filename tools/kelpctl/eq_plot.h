#pragma once

// Draws the magnitude response of channels' filter stages as one SVG picture, a panel per
// channel: 20 Hz to 20 kHz on a log axis, every stage a thin line, their sum bold, 0 dB
// marked, a dB grid and frequency labels. Pure: stages in, SVG text out.

#include <string>
#include <vector>

#include "eq_response.h"

namespace kelp::kelpctl {

struct PlotStage {
  Stage stage;
  std::string label;  // e.g. "slot 3  EQUALIZER  1000 Hz  -3.0 dB  Q 1.41"
};

struct ChannelPlot {
  std::string title;               // e.g. "Channel 3"
  std::vector<PlotStage> stages;   // the active ones
  std::vector<std::string> notes;  // printed under the title
};

std::string RenderSvg(const std::vector<ChannelPlot>& channels, double rate);

}  // namespace kelp::kelpctl
