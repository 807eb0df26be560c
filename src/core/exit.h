#pragma once

namespace kelp {

// Ends the process at once with `status`, after flushing the console writer, standard
// output and error.
// Background threads are not joined and destructors do not run: this is how the server
// ends, with its tasks dying with the process.
[[noreturn]] void ExitProcess(int status);

}  // namespace kelp
