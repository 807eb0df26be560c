// kelp-amp: the amplifier console server. Configuration comes from the environment
// (KELP_AMP_LOG_LEVEL, KELP_AMP_GRPC_PORT, KELP_AMP_LISTEN, the optional access files of
// app/config.h, ...), where unset filled in from the system's settings file if it has
// one; the console program takes no command-line arguments. Ctrl+C and SIGTERM end a
// started server with the termination line and status 0. On Windows,
// `kelp-amp.exe --service` is the same server under the Service Control Manager (whose
// stop request takes the way of Ctrl+C).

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
#include "log/rotating_file.h"
#include "log/service_logger.h"
#include "mqtt/broker_access.h"
#include "mqtt/console_publisher.h"
#include "mqtt/proxy_mqtt.h"
#include "platform/clock.h"
#include "platform/console_setup.h"
#include "platform/interrupt_signal.h"
#include "platform/listen_scope.h"
#include "platform/process_end.h"
#include "platform/service.h"

namespace {

using namespace kelp;

// A service has no console: what the console would show (the plain lines and the service
// logger's JSON lines) goes to this size-rotated file in its working folder.
constexpr const char* kServiceOutputFile = "kelp-amp-console.log";

// Failures of the configuration end start-up the way a bad log level does.
[[noreturn]] void FailStart(const std::string& why) {
  console::ProcessLog(why);
  platform::EndProcess(1);
}

void Serve(bool asService) {
  platform::PrepareConsole();
  platform::UseSystemTimeZone();
  platform::BlockInterrupt();
  if (asService) {
    static log::RotatingFile output(kServiceOutputFile);
    console::RedirectOutput([](std::string_view text) { (void)output.Write(text); });
  }
  for (const auto& line : app::ApplySettingsFile()) console::Line(line);

  const app::Config cfg = app::loadConfig();
  auto logger = log::New([](std::string_view line) { console::Write(line); }, cfg.logLevel);
  if (!logger) FailStart(logger.error().Message());
  const auto scope = app::listenScope(cfg);
  if (!scope) FailStart(scope.error().Message());
  platform::SetListenScope(*scope);

  // Access files are checked before anything listens: a door meant to be closed never
  // opens, not even for a moment.
  const auto refuseStart = [&](const Error& e) {
    (*logger)->Error("Cannot start: " + e.Message());
    platform::EndProcess(1);
  };
  auto grpcAccess = api::LoadGrpcAccess(cfg.tokenFile, cfg.tlsCert, cfg.tlsKey);
  if (!grpcAccess) refuseStart(grpcAccess.error());
  mqtt::BrokerSettings brokerSettings;
  auto mqttAccess = mqtt::BrokerAccess::Load(cfg.mqttPasswordFile, cfg.mqttAclFile,
                                             mqtt::PublisherSettings{}.clientId);
  if (!mqttAccess) refuseStart(mqttAccess.error());
  brokerSettings.access = *mqttAccess;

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
  auto broker = kelp::mqtt::proxyMQTT(**logger, brokerSettings);
  auto service = app::newService(**logger);

  std::jthread grpcTask([&] {
    NameThisThread("grpc-serve");
    api::StartGRPCServer(service->Facade(), service->hub, cfg.grpcPort, *grpcAccess, **logger,
                         term);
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

}  // namespace

int main(int argc, char** argv) { kelp::platform::RunProgram(argc, argv, Serve); }
