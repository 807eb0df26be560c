#pragma once

// Ctrl+C handling for long commands (update, logs), portable through std::signal.

namespace kelp::kelpctl {

// After WatchInterrupt(), the first interrupt only sets a flag that Interrupted()
// reports; a second one ends the process as usual.
void WatchInterrupt();
bool Interrupted();

}  // namespace kelp::kelpctl
