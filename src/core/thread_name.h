#pragma once

namespace kelp {

// Names the calling thread as debuggers, profilers and process monitors show it, so the
// server's own threads stand apart from its libraries'. Linux keeps the first 15
// characters. Does nothing where the system cannot name threads.
void NameThisThread(const char* name);

}  // namespace kelp
