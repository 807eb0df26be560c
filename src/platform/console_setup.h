#pragma once

namespace kelp::platform {

// Makes standard output and error carry the program's bytes unchanged: UTF-8 text
// (Chinese lines included) and "\n" never turned into "\r\n" (lines that need "\r\n"
// carry it themselves). Call first thing in main.
void PrepareConsole();

// Whether standard output is a terminal (progress bars redraw in place only there).
bool StdoutIsTerminal();

}  // namespace kelp::platform
