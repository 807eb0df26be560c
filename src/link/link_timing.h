#pragma once

#include <chrono>

#include "link/dlt_forwarder.h"
#include "serial/xport.h"

namespace kelp::link {

// Time constants and ports of the link, injectable so tests run fast and in parallel.
struct LinkTiming {
  std::chrono::milliseconds deviceCheckTimeout{2000};  // Version Read of the identity test
  std::chrono::milliseconds watchdogPeriod{3000};      // between checks of a healthy link
  std::chrono::milliseconds watchdogRetry{1000};       // after a failed check
  std::chrono::milliseconds consoleReply{800};         // a console command's answer
  serial::XportTiming xport;                           // line pause, read retry, device-log wait
  DltForwarderCfg dlt;                                 // TCP log port and write bound, read retry
};

}  // namespace kelp::link
