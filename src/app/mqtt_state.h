#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mqtt/mqtt_client.h"
#include "state/state_hub.h"

namespace kelp::app {

// The broker on this computer's port 1883.
mqtt::MqttClientSettings LocalBroker();

// Publishes the live state on an MQTT broker (KELP_AMP_MQTT_STATE=1) through its own
// client: retained JSON under "kelp-amp/<name>/" ("availability" online/offline, the
// offline text being the client's will; "link", "device", "channel/<n>", "update") and
// every event, not retained, on "kelp-amp/<name>/event". With `haDiscovery` it also
// publishes retained Home Assistant discovery messages under "homeassistant/" for
// read-only entities. After every (re)connect the whole state is published again.
//
// A hub watcher feeds its thread; a watcher that falls behind gets a resync and the
// publisher republishes everything. Owned by start-up; Start launches it, Stop (also the
// destructor) ends it. The hub must outlive it.
class StatePublisher {
 public:
  // `settings.clientId` is set here; the rest reaches the broker of the server's port 1883
  // unless told otherwise.
  StatePublisher(state::StateHub& hub, std::string name, bool haDiscovery,
                 mqtt::MqttClientSettings settings = LocalBroker());
  ~StatePublisher();
  StatePublisher(const StatePublisher&) = delete;
  StatePublisher& operator=(const StatePublisher&) = delete;

  Result<void> Start();
  void Stop();

  // The topic prefix "kelp-amp/<name>/".
  const std::string& Prefix() const { return prefix_; }

 private:
  void run(std::stop_token stop);
  void publishAll();
  void publishEvent(const state::Event& ev);
  void publishDiscovery();
  void retain(const std::string& sub, const std::string& payload);

  state::StateHub& hub_;
  const std::string name_, prefix_;
  const bool haDiscovery_;
  mqtt::MqttClientSettings settings_;
  std::unique_ptr<mqtt::MqttClient> client_;
  std::shared_ptr<state::Watcher> watcher_;
  std::mutex mu_;
  std::condition_variable_any woken_;
  bool due_ = false;        // guarded by mu_: events wait
  bool connected_ = false;  // guarded by mu_: a (re)connect asks for everything again
  std::jthread thread_;
};

// The name in the topics: KELP_AMP_NAME, or else the computer's host name.
std::string StateName(const std::string& configured);

}  // namespace kelp::app
