/*
 * Builds the JSON for the live state and its events, with one converter per state part;
 * ChannelJson and EventJson nest the smaller ones. EventJson writes the fields every event has and
 * then adds at most one more key. A visitor over the event's value variant names that key after
 * the part the values hold, and an event without values adds none. Biquad slots whose value is
 * unknown are left out of a channel's list.
 */
#include "state/state_json.h"

namespace kelp::state {
namespace {

// kUnknown, and any value other than the three named ones, falls to "unknown".
const char* ValueText(ValueState v) {
  switch (v) {
    case ValueState::kPending:
      return "pending";
    case ValueState::kSent:
      return "sent";
    case ValueState::kFailed:
      return "failed";
    default:
      return "unknown";
  }
}

Json PresetJson(const PresetSlot& p) {
  return Json{{"preset", p.preset},
              {"known", p.known},
              {"valid", p.valid},
              {"name", p.name},
              {"crc", p.crc}};
}

}  // namespace

const char* KindName(EventKind k) {
  // The table is indexed by the EventKind value, so its order has to follow the enum's. An index
  // past the table gives "unknown" rather than reading out of bounds.
  static constexpr const char* kNames[kEventKinds] = {
      "resync",        "link_opened",    "link_closed",  "link_search",     "tuning_accepted",
      "tuning_sent",   "eq_written",     "eq_read",      "preset_listed",   "preset_stored",
      "preset_called", "preset_deleted", "update_state", "update_progress", "clipper",
      "device_info",   "watchdog"};
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(kNames) ? kNames[i] : "unknown";
}

Json LinkJson(const LinkState& l) {
  return Json{{"open", l.open},
              {"port", l.port},
              {"identity", l.identity},
              {"since_ms", l.sinceMs},
              {"close_reason", l.closeReason},
              {"watchdog_misses", l.watchdogMisses},
              {"keep_link", l.keepLink},
              {"keep_link_state", l.keepLinkState}};
}

Json DeviceJson(const DeviceInfo& d) {
  return Json{{"known", d.known},
              {"name", d.name},
              {"sw_version", d.swVersion},
              {"sw_crc", d.swCrc},
              {"hw_version", d.hwVersion}};
}

Json ChannelJson(const ChannelState& c) {
  Json biquads = Json::array();
  for (std::size_t i = 0; i < c.biquads.size(); ++i) {
    const BiquadState& b = c.biquads[i];
    // Skipping unknown slots keeps "slot" as the index into c.biquads. With only slots 0 and 2
    // known, the array holds two entries, with slots 0 and 2.
    if (b.state == ValueState::kUnknown) continue;
    biquads.push_back(Json{{"slot", i},
                           {"state", ValueText(b.state)},
                           {"frequency", b.frequency},
                           {"gain", b.gain},
                           {"quality", b.quality},
                           {"type", b.type}});
  }
  return Json{{"channel", c.channel},
              {"gain",
               {{"state", ValueText(c.gain.state)},
                {"gain", c.gain.gain},
                {"mute", c.gain.mute},
                {"invert", c.gain.invert}}},
              {"mixer", {{"state", ValueText(c.mixer.state)}, {"input", c.mixer.input}}},
              {"delay",
               {{"state", ValueText(c.delay.state)},
                {"bypass", c.delay.bypass},
                {"sample", c.delay.sample}}},
              {"limiter",
               {{"state", ValueText(c.limiter.state)},
                {"gain", c.limiter.gain},
                {"threshold", c.limiter.threshold},
                {"attack", c.limiter.attack},
                {"release", c.limiter.release}}},
              {"biquads", std::move(biquads)}};
}

Json UpdateJson(const UpdateJob& u) {
  return Json{{"state", u.state}, {"progress", u.progress}, {"error", u.error}};
}

Json EventJson(const Event& ev, const std::string& instance) {
  Json j{{"instance", instance}, {"revision", ev.revision},
         {"time_ms", ev.timeMs}, {"kind", KindName(ev.kind)},
         {"cause", ev.cause},    {"field", ev.field},
         {"slot", ev.slot}};
  // The visitor holds a reference to j, so each overload adds its key to the event object in
  // place; std::monostate adds nothing.
  struct Values {
    Json& j;
    void operator()(std::monostate) const {}
    void operator()(const LinkState& v) const { j["link"] = LinkJson(v); }
    void operator()(const ChannelState& v) const { j["channel"] = ChannelJson(v); }
    void operator()(const PresetSlot& v) const { j["preset"] = PresetJson(v); }
    void operator()(const UpdateJob& v) const { j["update"] = UpdateJson(v); }
    void operator()(const ClipperState& v) const {
      j["clipper"] = Json{{"known", v.known}, {"cliper", v.cliper}};
    }
    void operator()(const DeviceInfo& v) const { j["device"] = DeviceJson(v); }
    // A vector of channels goes under "channels" as an array, and each entry is built by
    // ChannelJson just like a single channel.
    void operator()(const std::vector<ChannelState>& v) const {
      Json list = Json::array();
      for (const auto& c : v) list.push_back(ChannelJson(c));
      j["channels"] = std::move(list);
    }
  };
  std::visit(Values{j}, ev.values);
  return j;
}

}  // namespace kelp::state
