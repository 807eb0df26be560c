#pragma once

namespace kelp::platform {

// Makes standard output and error carry the program's bytes unchanged: UTF-8 text
// (Chinese lines included) and "\n" never turned into "\r\n" (lines that need "\r\n"
// carry it themselves); on Windows also makes the console take VT escape codes. Call
// first thing in main. What it changes in the console is put back by RestoreConsole,
// which runs at a normal exit and when the process ends through EndNow.
void PrepareConsole();
void RestoreConsole();

// Whether standard output is a terminal that redraws in place (progress bars use "\r"
// and the escape code that clears to the end of the line). Not for files, pipes, the
// null device, or a Windows console without VT processing.
bool StdoutIsTerminal();

}  // namespace kelp::platform
