// Decisions the Windows layer takes on what the system reports, as tables: they run on
// every system, so the Windows rules are checked where Windows itself is not at hand.

#include <gtest/gtest.h>

#include <csignal>

#include "platform/clock.h"
#include "platform/interrupt_signal.h"
#include "platform/process_end.h"

namespace kelp::platform {
namespace {

struct HoldCase {
  bool inputIsConsole;
  unsigned processes;
  bool asService;
  const char* noPause;
  bool hold;
};

TEST(ShouldHoldWindow, OnlyAnExplorerWindowOfItsOwnWaits) {
  const HoldCase cases[] = {
      {true, 1, false, nullptr, true},    // double-clicked: its own window
      {true, 1, false, "0", true},        //
      {true, 1, false, "1", false},       // KELP_AMP_NO_PAUSE=1
      {true, 2, false, nullptr, false},   // started from cmd or PowerShell
      {false, 1, false, nullptr, false},  // input redirected: scripts, tests
      {false, 0, false, nullptr, false},  //
      {true, 1, true, nullptr, false},    // a service has nobody to press Enter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldHoldWindow(c.inputIsConsole, c.processes, c.asService, c.noPause), c.hold)
        << c.inputIsConsole << " " << c.processes << " " << c.asService << " "
        << (c.noPause ? c.noPause : "unset");
  }
}

TEST(ConsoleEventSignal, LogoffNeverStopsTheService) {
  const struct {
    ConsoleEvent event;
    int console, service;
  } cases[] = {
      {ConsoleEvent::CtrlC, SIGINT, SIGINT},      {ConsoleEvent::CtrlBreak, SIGINT, SIGINT},
      {ConsoleEvent::Close, SIGTERM, SIGTERM},    {ConsoleEvent::Logoff, SIGTERM, 0},
      {ConsoleEvent::Shutdown, SIGTERM, SIGTERM},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleEventSignal(c.event, false), c.console) << static_cast<int>(c.event);
    EXPECT_EQ(ConsoleEventSignal(c.event, true), c.service) << static_cast<int>(c.event);
  }
}

TEST(WindowsRuntimeReadsTz, OnlyItsOwnFormIsKept) {
  const struct {
    const char* tz;
    bool kept;
  } cases[] = {
      {"CET-1CEST", true},
      {"PST8PDT", true},
      {"EST5", true},
      {"GMT0", true},
      {"IST-5:30", true},
      {"ABC+10:00:00XYZ", true},
      {"Europe/Berlin", false},
      {":/etc/localtime", false},
      {"CET-1CEST,M3.5.0,M10.5.0/3", false},
      {"UTC", true},
      {"", false},
      {"CET-1CE", false},
      {"CET-123", false},
      {"C1T-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsRuntimeReadsTz(c.tz), c.kept) << c.tz;
}

}  // namespace
}  // namespace kelp::platform
