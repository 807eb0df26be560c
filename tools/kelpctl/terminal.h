#pragma once

// The few console matters that differ between operating systems, in one place.

namespace kelp::kelpctl {

// Whether standard output is a terminal (progress bars redraw in place only there).
bool StdoutIsTerminal();

// Standard output passes bytes unchanged (no line-end translation).
void BinaryStdout();

// Ctrl+C handling for long commands: after WatchInterrupt(), the first interrupt only
// sets a flag that Interrupted() reports; a second one ends the process as usual.
void WatchInterrupt();
bool Interrupted();

}  // namespace kelp::kelpctl
