#pragma once

namespace kelp::platform {

// Ends the process at once with `status`, after flushing the console writer, standard
// output and error. Background threads are not joined, and neither destructors nor exit
// handlers run: this is how the server ends, with its tasks dying with the process.
[[noreturn]] void EndProcess(int status);

// Ends the process at once with `status`, flushing nothing.
[[noreturn]] void EndNow(int status);

}  // namespace kelp::platform
