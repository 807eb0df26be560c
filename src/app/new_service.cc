#include "app/new_service.h"

#include "command/device_info.h"

namespace kelp::app {

// The object names are the fixed labels start-up has always given them (odd as some
// read); nothing looks an object up by name.
ServiceObjects::ServiceObjects()
    : hub(std::string(command::kServerVersion)),
      serial("asfasdf", "LocalSerial"),
      amp("AMP", serial),
      commandLink(amp),
      commands(commandLink),
      facade("mora", amp, commands) {
  amp.SetStateSink(hub);
}

std::unique_ptr<ServiceObjects> newService(const log::Logger&) {
  auto objs = std::make_unique<ServiceObjects>();
  (void)objs->amp.LoadConfig();
  (void)objs->amp.MqttLoad();
  (void)objs->serial.SetDefaultPortName();
  return objs;
}

}  // namespace kelp::app
