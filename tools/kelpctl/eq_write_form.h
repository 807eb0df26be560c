#pragma once

// The EQ document as the server's EQ write takes it, from the form its read-back gives.
// The two differ: the read-back names the limiter block "Limiter" where the write wants
// "Limit", lists mixer rows as an array where the write wants members named by row
// number, and shows scaled values (gains in tenths of a dB, qualities in hundredths) as
// the float they decode to, which the write would truncate one step low (0.71 reads back
// as 0.7099999785 and would be written as 0.70). A document already in the write form, or
// a value between steps, passes unchanged, so a hand-written document means what it says.

#include "outcome.h"

namespace kelp::kelpctl {

Json EqWriteForm(const Json& doc);

}  // namespace kelp::kelpctl
