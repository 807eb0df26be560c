/*
 * Maps each console control event to the signal it stands for, or to 0 to keep running.
 */
#include "platform/interrupt_signal.h"

#include <csignal>

namespace kelp::platform {

int ConsoleEventSignal(ConsoleEvent event, bool asService) {
  switch (event) {
    case ConsoleEvent::CtrlC:
    case ConsoleEvent::CtrlBreak:
      return SIGINT;
    case ConsoleEvent::Logoff:
      // A service keeps running when a user logs off.
      return asService ? 0 : SIGTERM;
    case ConsoleEvent::Close:
    case ConsoleEvent::Shutdown:
      return SIGTERM;
  }
  return 0;
}

}  // namespace kelp::platform
