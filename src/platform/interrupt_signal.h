#pragma once

#include <stop_token>

namespace kelp::platform {

// Keeps the interrupt signal (SIGINT; Ctrl+C) from every thread started after this call,
// so that only WaitInterrupt sees it. Call at the top of main, before any thread starts.
void BlockInterrupt();

// Waits for one interrupt signal; true when one arrived, false when `stop` was requested
// first. Later interrupts are not caught.
bool WaitInterrupt(std::stop_token stop);

}  // namespace kelp::platform
