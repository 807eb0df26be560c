#include "app/new_service.h"

namespace kelp::app {

// The object names are the fixed labels start-up has always given them (odd as some
// read); nothing looks an object up by name.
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
