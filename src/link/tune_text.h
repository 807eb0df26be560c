#pragma once

#include <string>
#include <vector>

#include "link/tune_records.h"
#include "link/tuning_params.h"

namespace kelp::link {

// Console renderings of tuning records, fields shown as Name:value in braces.
std::string BiquadListText(const std::vector<Tuning_Biqaud_U>& list);
// The block summary: Len and per biquad Frequency, Quality, Gain (truncated), Type, Bypass 0.
std::string BiquadsSummaryText(const Biquads& bs);
std::string BiquadText(const Biquad& b);
// The values alone, in braces: {1 1000 -3.5 0.7 11}.
std::string BiquadValuesText(const Biquad& b);
std::string BiquadsText(const Biquads& bs);

}  // namespace kelp::link
