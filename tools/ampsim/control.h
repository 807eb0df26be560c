#pragma once

#include <string>
#include <string_view>

#include "simulator.h"

namespace kelp::ampsim {

// The control channel: one text command in, one reply line out ("ok[ detail]" or
// "error <why>"). The commands are listed by ControlHelp() in options.h. Holds a
// reference to the simulator; call from one thread (the simulator itself is thread-safe).
class Control {
 public:
  explicit Control(Simulator& simulator) : sim(simulator) {}

  struct Reply {
    std::string text;   // without line end
    bool quit = false;  // the "quit" command was given
  };
  Reply Execute(std::string_view line);

 private:
  Simulator& sim;
};

}  // namespace kelp::ampsim
