// Runs the embedded MQTT broker alone on a given port, so that the benchmark can
// measure it as a separate process beside mosquitto. Stops at end of standard input.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "mqtt/broker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  kelp::mqtt::BrokerSettings settings;
  settings.host = "127.0.0.1";
  settings.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  kelp::mqtt::Broker broker(settings);
  if (auto listening = broker.Listen(); !listening) {
    std::fprintf(stderr, "%s\n", listening.error().Message().c_str());
    return 1;
  }
  if (auto serving = broker.Serve(); !serving) {
    std::fprintf(stderr, "%s\n", serving.error().Message().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  broker.Stop();
  return 0;
}
