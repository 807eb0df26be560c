#include "app/new_service.h"

namespace kelp::app {

ServiceObjects::ServiceObjects()
    : serial("asfasdf", "LocalSerial"),
      amp("AMP", serial),
      commandLink(amp),
      commands(commandLink),
      facade("mora", amp, commands) {}

std::unique_ptr<ServiceObjects> newService(const log::Logger&) {
  auto objs = std::make_unique<ServiceObjects>();
  (void)objs->amp.LoadConfig();
  (void)objs->amp.MqttLoad();
  (void)objs->serial.SetDefaultPortName();
  return objs;
}

}  // namespace kelp::app
