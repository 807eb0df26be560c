#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/chan.h"
#include "core/result.h"
#include "core/sleep.h"
#include "link/console_cmd.h"
#include "link/console_cmd_server.h"
#include "link/dlt_forwarder.h"
#include "link/link_timing.h"
#include "link/tune_cache.h"
#include "log/link_logger.h"
#include "mqtt/console_publisher.h"
#include "serial/communication_serial2.h"
#include "serial/serial_xport.h"
#include "state/state_sink.h"

namespace kelp::link {

// The one amplifier link: the serial transport, the management and device-log sessions,
// the search for the amplifier with its identity check, the watchdog of an open link, the
// tuning cache, console commands, device-log forwarding and the MQTT console publisher.
// Created once by start-up and kept for the life of the process. Thread-safe: remote
// calls, the flush task, the watchdog and the update job use it concurrently.
//
//   state    closing  transport              sessions           entered by
//   Closed   true     created, not started   ss may be left     ConnectConfig, Stop, failed
//   AutoConnect Open     false    started on cachePort   ss and sdlt open   AutoConnect (identity
//   "D4460")
class AmpInterfaceTemplate final : public SesnSource, public DltLink {
 public:
  AmpInterfaceTemplate(std::string name, serial::CommunicationSerial2Template& serial,
                       LinkTiming timing = {});
  ~AmpInterfaceTemplate() override;  // stops every task (tests; the process never calls it)
  AmpInterfaceTemplate(const AmpInterfaceTemplate&) = delete;
  AmpInterfaceTemplate& operator=(const AmpInterfaceTemplate&) = delete;

  // Where the link and its tuning cache report their changes; before LoadConfig.
  void SetStateSink(state::StateSink& sink) { sink_ = &sink; }
  state::StateSink& StateSink() { return *sink_; }

  // Start-up: link logger on `logFile`, transport, TCP log server, tuning cache.
  Result<void> LoadConfig(const std::string& logFile = "./swdl.log");
  Result<void> ConnectConfig();
  // Searches the USB serial ports (the last good one first) for the amplifier.
  Result<void> AutoConnect();
  // Version Read with the identity test on the started transport.
  Result<void> DeviceCheck();
  Result<serial::SerialXport*> GetXport();
  Result<std::shared_ptr<nmp::Sesn>> GetSesn() override;
  // Closes the link; a closed link is left as it is. `reason` is what the close reports.
  Result<void> Stop(std::string_view reason = "SerialClose");
  bool IsClosing() const override { return closing_.load(); }

  // Direct tuning entry points.
  Result<void> AmpTuningBiquadSend(std::int32_t channel, std::int32_t ibiquad, const Biquad& b);
  Result<void> AmpTuningBiquadsSend(std::int32_t channel, const Biquads& bs);
  Result<void> AmpTuningFlashCmd(const std::string& command);

  // MQTT console publisher.
  Result<void> MqttLoad();
  void MqttLog(std::string_view text);

  // Device-log forwarding (TCP log server and the per-open reader).
  Result<void> TCPStart();
  Result<void> DltStart();

  // Transport facts the façade reports.
  bool XportIsStart();
  Result<std::vector<std::string>> XportPortList();
  void SetDevPath(const std::string& path);
  std::string DevPath();

  TuneCache& Cache() { return *cache_; }
  log::LinkLogger& Slogger() { return *logger_; }
  std::string CachePort() const;

  // DltLink
  serial::Xport* Xport() override { return sx_.get(); }
  void SetDltSesn(std::shared_ptr<nmp::Sesn> s) override;
  std::shared_ptr<nmp::Sesn> DltSesn() override;

  const std::string AmpInterfaceName;
  serial::CommunicationSerial2Template& Serial;
  Chan<CommunicationCmdReqTemplate> CmdReqChan{1};
  Chan<CommunicationCmdResTemplate> CmdResChan{1};

 private:
  void watchdog(std::stop_token stop);
  Result<void> stopLocked(std::string_view reason);
  void stopWatchdog();

  const LinkTiming timing_;
  state::StateSink* sink_ = &state::NoStateSink::Instance();
  std::shared_ptr<log::LinkLogger> logger_;
  mqtt::ConsolePublisher mqtt_;
  std::unique_ptr<serial::SerialXport> sx_;
  std::unique_ptr<TuneCache> cache_;
  std::unique_ptr<DltForwarder> dlt_;
  std::unique_ptr<ConsoleCmdServer> consoleCmds_;

  std::atomic<bool> closing_{false};
  std::mutex consoleCmdMu_;  // pairs each console command with its own result
  // Serialises the lifecycle: AutoConnect, Stop and the watchdog's own Stop.
  StoppableMutex lifecycleMu_;
  mutable std::mutex mu_;
  std::string cachePort_;            // guarded by mu_
  std::shared_ptr<nmp::Sesn> ss_;    // guarded by mu_
  std::shared_ptr<nmp::Sesn> sdlt_;  // guarded by mu_
  std::jthread watchdog_;            // guarded by lifecycleMu_
};

}  // namespace kelp::link
