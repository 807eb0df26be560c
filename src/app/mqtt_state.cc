/*
 * Publishes the hub's live state to an MQTT broker. Its parts are a client whose will marks the
 * node offline, a watcher whose callback sets due_, and a thread that wakes on due_ or a connect.
 * After each connect the thread republishes every retained topic, plus discovery messages when
 * enabled. It then forwards each event and refreshes the retained topic matching the event's
 * payload type. Both callbacks only set a flag under mu_ and notify, so all publishing runs on the
 * thread. Start builds the client and watcher before launching the thread and connecting; Stop
 * joins the thread before stopping the client and unwatching.
 */
#include "app/mqtt_state.h"

#include <asio/ip/host_name.hpp>

#include "core/console.h"
#include "core/thread_name.h"
#include "core/thread_start.h"
#include "state/state_json.h"

namespace kelp::app {
namespace {

using state::EventKind;

// Topic levels must not hold wildcards or separators.
std::string TopicSafe(std::string s) {
  // Each separator or wildcard becomes "_", so "amp/1+x" becomes "amp_1_x".
  for (char& c : s)
    if (c == '/' || c == '+' || c == '#') c = '_';
  // An empty name, including a host name that could not be read, becomes "kelp-amp".
  return s.empty() ? std::string("kelp-amp") : s;
}

}  // namespace

mqtt::MqttClientSettings LocalBroker() {
  mqtt::MqttClientSettings s;
  // Only the host is set; every other field keeps its MqttClientSettings default.
  s.host = "localhost";
  return s;
}

std::string StateName(const std::string& configured) {
  if (!configured.empty()) return TopicSafe(configured);
  std::error_code ec;
  // The error_code overload reports failure in ec instead of throwing, and a failure falls back to
  // the default name.
  std::string host = asio::ip::host_name(ec);
  return TopicSafe(ec ? std::string() : host);
}

StatePublisher::StatePublisher(state::StateHub& hub, std::string name, bool haDiscovery,
                               mqtt::MqttClientSettings settings)
    : hub_(hub),
      name_(std::move(name)),
      prefix_("kelp-amp/" + name_ + "/"),
      haDiscovery_(haDiscovery),
      settings_(std::move(settings)) {
  // The client id carries the name: "amp1" gives "kelp-amp-state-amp1".
  settings_.clientId = "kelp-amp-state-" + name_;
}

StatePublisher::~StatePublisher() { Stop(); }

Result<void> StatePublisher::Start() {
  // "offline" is the will, so it holds even when the server dies without a word.
  client_ = std::make_unique<mqtt::MqttClient>(
      settings_, mqtt::WillMessage{prefix_ + "availability", "offline", true}, [this] {
        {
          std::lock_guard lk(mu_);
          connected_ = true;
        }
        woken_.notify_one();
      });
  // The callback only marks events due; run reads them from the watcher.
  watcher_ = hub_.Watch({}, [this] {
    {
      std::lock_guard lk(mu_);
      due_ = true;
    }
    woken_.notify_one();
  });
  // The thread starts before Connect, so the connect callback's flag is seen. A failed Connect
  // returns its error with the thread and watcher still running until Stop.
  if (auto r = StartThread(thread_, [this](std::stop_token st) { run(st); }); !r) return r;
  if (auto r = client_->Connect(); !r) {
    console::Line("mqtt state: no broker on " + settings_.host + ":" +
                  std::to_string(settings_.port) + ": " + r.error().Message());
    return r;
  }
  return Ok();
}

void StatePublisher::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  // Joining first means no publish from the thread overlaps the client's shutdown.
  if (client_) client_->Stop();
  if (watcher_) hub_.Unwatch(watcher_);
  watcher_.reset();
}

void StatePublisher::retain(const std::string& sub, const std::string& payload) {
  // The retain flag lets a subscriber that arrives later still receive the last value.
  client_->Publish(prefix_ + sub, payload, true);
}

void StatePublisher::publishAll() {
  const auto snap = hub_.GetState();
  // "online" goes out first on every full publish, replacing a retained "offline" left by the
  // will.
  retain("availability", "online");
  retain("link", JsonText(state::LinkJson(snap.state.link)));
  retain("device", JsonText(state::DeviceJson(snap.state.device)));
  // One topic per channel in the snapshot, for example "kelp-amp/amp1/channel/0".
  for (const auto& ch : snap.state.channels)
    retain("channel/" + std::to_string(ch.channel), JsonText(state::ChannelJson(ch)));
  retain("update", JsonText(state::UpdateJson(snap.state.update)));
  if (haDiscovery_) publishDiscovery();
}

void StatePublisher::publishEvent(const state::Event& ev) {
  // A resync means events were dropped, so the whole snapshot is republished instead of the event.
  if (ev.kind == EventKind::kResync) return publishAll();
  // The event goes unretained to "event". The checks below refresh the retained topic for the
  // payload type it carries; other payload types are published only here.
  client_->Publish(prefix_ + "event", JsonText(state::EventJson(ev, hub_.Instance())));
  if (const auto* link = std::get_if<state::LinkState>(&ev.values))
    retain("link", JsonText(state::LinkJson(*link)));
  if (const auto* ch = std::get_if<state::ChannelState>(&ev.values))
    retain("channel/" + std::to_string(ch->channel), JsonText(state::ChannelJson(*ch)));
  // A vector of channel states refreshes every channel topic it holds.
  if (const auto* all = std::get_if<std::vector<state::ChannelState>>(&ev.values))
    for (const auto& c : *all)
      retain("channel/" + std::to_string(c.channel), JsonText(state::ChannelJson(c)));
  if (const auto* u = std::get_if<state::UpdateJob>(&ev.values))
    retain("update", JsonText(state::UpdateJson(*u)));
  if (const auto* d = std::get_if<state::DeviceInfo>(&ev.values))
    retain("device", JsonText(state::DeviceJson(*d)));
}

// Read-only entities: link connectivity, software version, update progress, and per
// channel gain and mute.
void StatePublisher::publishDiscovery() {
  // The id ties all entities to one Home Assistant device: "amp1" gives device "kelp_amp_amp1" and
  // entity "kelp_amp_amp1_link".
  const std::string id = "kelp_amp_" + name_;
  const Json device{{"identifiers", Json::array({id})},
                    {"name", "kelp-amp " + name_},
                    {"model", "D4460"},
                    {"manufacturer", "kelp-amp"}};
  const auto entity = [&](const std::string& component, const std::string& object,
                          const std::string& title, const std::string& stateSub,
                          const std::string& valueTemplate, Json extra) {
    Json cfg{{"name", title},
             {"unique_id", id + "_" + object},
             {"state_topic", prefix_ + stateSub},
             {"value_template", valueTemplate},
             {"availability_topic", prefix_ + "availability"},
             {"device", device}};
    // Extra keys add to or override the base config, such as device_class or unit_of_measurement.
    for (auto& [k, v] : extra.items()) cfg[k] = v;
    // Retained config on homeassistant/<component>/<id>/<object>/config, so Home Assistant finds
    // it whenever it subscribes.
    client_->Publish("homeassistant/" + component + "/" + id + "/" + object + "/config",
                     JsonText(cfg), true);
  };
  entity("binary_sensor", "link", "Link", "link", "{{ 'ON' if value_json.open else 'OFF' }}",
         Json{{"device_class", "connectivity"}});
  entity("sensor", "sw_version", "Software version", "device", "{{ value_json.sw_version }}",
         Json::object());
  // The template divides by 10, so a progress of 455 shows as 45.5 %.
  entity("sensor", "update_progress", "Update progress", "update", "{{ value_json.progress / 10 }}",
         Json{{"unit_of_measurement", "%"}});
  // Entities are announced for every channel index below kChannels, whatever channels the snapshot
  // holds.
  for (int ch = 0; ch < state::kChannels; ++ch) {
    const std::string n = std::to_string(ch);
    entity("sensor", "gain_" + n, "Channel " + n + " gain", "channel/" + n,
           "{{ value_json.gain.gain }}", Json{{"unit_of_measurement", "dB"}});
    entity("binary_sensor", "mute_" + n, "Channel " + n + " mute", "channel/" + n,
           "{{ 'ON' if value_json.gain.mute else 'OFF' }}", Json::object());
  }
}

void StatePublisher::run(std::stop_token stop) {
  NameThisThread("mqtt-state");
  for (;;) {
    bool all = false;
    {
      std::unique_lock lk(mu_);
      // This returns false only on stop; a set due_ or connected_ ends the wait.
      if (!woken_.wait(lk, stop, [this] { return due_ || connected_; })) return;
      // The exchange reads and clears connected_ under the lock, so a reconnect landing later sets
      // it again for the next round.
      all = std::exchange(connected_, false);
      due_ = false;
    }
    // The full publish runs before draining, so queued events follow the fresh snapshot. A
    // callback firing during the drain sets due_ for the next round.
    if (all) publishAll();
    while (state::EventPtr ev = watcher_->Next()) publishEvent(*ev);
  }
}

}  // namespace kelp::app
