// kelp-amp: the amplifier console server. Configuration comes from the environment
// (KELP_AMP_LOG_LEVEL, KELP_AMP_GRPC_PORT); there are no command-line arguments.
// Ctrl+C and SIGTERM end a started server with the termination line and status 0.

#include <atomic>
#include <thread>

#include "api/grpc_server.h"
#include "app/config.h"
#include "app/keep_link.h"
#include "app/mqtt_state.h"
#include "app/new_service.h"
#include "core/chan.h"
#include "core/console.h"
#include "core/thread_name.h"
#include "log/service_logger.h"
#include "mqtt/proxy_mqtt.h"
#include "platform/console_setup.h"
#include "platform/interrupt_signal.h"
#include "platform/process_end.h"

int main() {
  using namespace kelp;
  platform::PrepareConsole();
  platform::BlockInterrupt();

  const app::Config cfg = app::loadConfig();
  auto logger = log::New([](std::string_view line) { console::Write(line); }, cfg.logLevel);
  if (!logger) {
    console::ProcessLog(logger.error().Message());
    platform::EndProcess(1);
  }

  Chan<Error> term(2);
  // The signal task runs from here on. Start-up can wait long (for the console publisher's
  // connect time-out, say); an interrupt meanwhile ends the process at once, as an
  // uncaught one would. Once start-up is done it ends the wait below.
  std::atomic<bool> started{false};
  std::jthread signalTask([&](std::stop_token stop) {
    NameThisThread("signals");
    const int sig = platform::WaitInterrupt(stop);
    if (sig == 0) return;
    if (!started.load()) {
      console::Flush();  // what start-up printed is out before the signal ends the process
      platform::EndBySignal(sig);
    }
    term.try_send(Error("interrupt"));
  });
  auto broker = kelp::mqtt::proxyMQTT(**logger);
  auto service = app::newService(**logger);

  std::jthread grpcTask([&] {
    NameThisThread("grpc-serve");
    api::StartGRPCServer(service->Facade(), service->hub, cfg.grpcPort, **logger, term);
  });
  // Opens the link in its own thread, beside the gRPC start, never before it.
  std::unique_ptr<app::KeepLink> keepLink;
  if (cfg.keepLink) {
    keepLink = std::make_unique<app::KeepLink>(service->amp, service->hub);
    if (auto r = keepLink->Start(); !r)
      console::Line("keep-link did not start: " + r.error().Message());
  }
  started.store(true);
  std::unique_ptr<app::StatePublisher> statePublisher;
  if (cfg.mqttState) {
    statePublisher = std::make_unique<app::StatePublisher>(service->hub, app::StateName(cfg.name),
                                                           cfg.haDiscovery);
    (void)statePublisher->Start();  // reports on the console itself
  }

  const auto reason = term.recv();
  (*logger)->Error("Authentication service terminated: " +
                   (reason ? reason->Message() : std::string()));
  console::Write("Main defer start");
  // Background tasks end with the process; nothing is stopped gracefully.
  platform::EndProcess(0);
}
