// kelp-amp: the amplifier console server. Configuration comes from the environment
// (KELP_AMP_LOG_LEVEL, KELP_AMP_GRPC_PORT); there are no command-line arguments.

#include <ctime>
#include <iostream>
#include <thread>

#include "api/amp_service.h"
#include "api/grpc_server.h"
#include "app/config.h"
#include "core/chan.h"
#include "core/console.h"
#include "core/exit.h"
#include "log/service_logger.h"
#include "platform/interrupt_signal.h"

namespace {

// The plain process logger: local "2006/01/02 15:04:05 " before the text, on stderr.
void PrintFatal(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::cerr << stamp << ' ' << text << std::endl;
}

}  // namespace

int main() {
  using namespace kelp;
  platform::BlockInterrupt();

  const app::Config cfg = app::loadConfig();
  auto logger = log::New([](std::string_view line) { console::Write(line); }, cfg.logLevel);
  if (!logger) {
    PrintFatal(logger.error().Message());
    ExitProcess(1);
  }

  Chan<Error> term(2);

  api::AmpService service("mora");

  std::jthread grpcTask([&] { api::StartGRPCServer(service, cfg.grpcPort, **logger, term); });
  std::jthread signalTask([&](std::stop_token stop) {
    if (platform::WaitInterrupt(stop)) term.try_send(Error("interrupt"));
  });

  const auto reason = term.recv();
  (*logger)->Error("Authentication service terminated: " + (reason ? reason->Message() : std::string()));
  console::Write("Main defer start");
  // Background tasks end with the process; nothing is stopped gracefully.
  ExitProcess(0);
}
