#pragma once

#include <memory>

#include "api/amp_service.h"
#include "app/command_link.h"
#include "command/command_channel.h"
#include "link/amp_interface.h"
#include "log/service_logger.h"
#include "serial/communication_serial2.h"
#include "state/state_hub.h"

namespace kelp::app {

// Everything the remote API acts on, built once at start-up and kept for the life of
// the process: the serial-port record, the amplifier link, the command channel and the
// façade over them. Members are declared in dependency order so they are torn down
// in reverse.
class ServiceObjects {
 public:
  ServiceObjects();
  api::Service& Facade() { return facade; }

  state::StateHub hub;  // first: every other member reports to it until destroyed
  serial::CommunicationSerial2Template serial;
  link::AmpInterfaceTemplate amp;
  CommandLink commandLink;
  command::CommandChannel commands;
  api::AmpService facade;
};

// Builds the objects and configures the link: LoadConfig (link logger, transport, TCP log
// server, tuning cache), MqttLoad, the default port name. Their results are not examined:
// each reports on the console itself. The service logger is not used.
std::unique_ptr<ServiceObjects> newService(const log::Logger& logger);

}  // namespace kelp::app
