/*
 * Copies the state hub's snapshot and events into the generated protobuf messages, field by field.
 * The snapshot ToProto builds a whole AmpState from the nested helpers. The event ToProto fills
 * the header fields and then, through a visitor over the event's variant, at most one payload
 * message. The helpers append to repeated fields rather than replacing them, so each expects a
 * fresh or cleared message.
 */
#include "api/state_proto.h"

namespace kelp::api {
namespace {

// A plain cast, so it relies on state::ValueState and the proto enum sharing numeric values; a new
// state value needs the same number on both sides.
ValueState ToProto(state::ValueState v) { return static_cast<ValueState>(v); }

void ToProto(const state::LinkState& in, LinkState* out) {
  out->set_open(in.open);
  out->set_port(in.port);
  out->set_identity(in.identity);
  out->set_since_ms(in.sinceMs);
  out->set_close_reason(in.closeReason);
  out->set_watchdog_misses(in.watchdogMisses);
  out->set_keep_link(in.keepLink);
  out->set_keep_link_state(in.keepLinkState);
}

void ToProto(const state::DeviceInfo& in, DeviceInfo* out) {
  out->set_known(in.known);
  out->set_name(in.name);
  out->set_sw_version(in.swVersion);
  out->set_sw_crc(in.swCrc);
  out->set_hw_version(in.hwVersion);
}

// Each mutable_ call creates its sub-message, so gain, mixer, delay and limiter are present in the
// output whatever their ValueState.
void ToProto(const state::ChannelState& in, ChannelState* out) {
  out->set_channel(in.channel);
  auto* g = out->mutable_gain();
  g->set_state(ToProto(in.gain.state));
  g->set_gain(in.gain.gain);
  g->set_mute(in.gain.mute);
  g->set_invert(in.gain.invert);
  auto* m = out->mutable_mixer();
  m->set_state(ToProto(in.mixer.state));
  // Appends the whole input list onto whatever the field already holds.
  m->mutable_input()->Add(in.mixer.input.begin(), in.mixer.input.end());
  auto* d = out->mutable_delay();
  d->set_state(ToProto(in.delay.state));
  d->set_bypass(in.delay.bypass);
  d->set_sample(in.delay.sample);
  auto* l = out->mutable_limiter();
  l->set_state(ToProto(in.limiter.state));
  l->set_gain(in.limiter.gain);
  l->set_threshold(in.limiter.threshold);
  l->set_attack(in.limiter.attack);
  l->set_release(in.limiter.release);
  // The slot is the biquad's index in the vector: the third biquad goes out as slot 2.
  for (std::size_t i = 0; i < in.biquads.size(); ++i) {
    const state::BiquadState& b = in.biquads[i];
    auto* o = out->add_biquads();
    o->set_state(ToProto(b.state));
    o->set_slot(static_cast<std::int32_t>(i));
    o->set_frequency(b.frequency);
    o->set_gain(b.gain);
    o->set_quality(b.quality);
    o->set_type(b.type);
  }
}

void ToProto(const state::PresetSlot& in, PresetSlot* out) {
  out->set_preset(in.preset);
  out->set_known(in.known);
  out->set_valid(in.valid);
  out->set_name(in.name);
  out->set_crc(in.crc);
}

void ToProto(const state::UpdateJob& in, UpdateJob* out) {
  out->set_state(in.state);
  out->set_progress(in.progress);
  out->set_error(in.error);
}

void ToProto(const state::ClipperState& in, ClipperState* out) {
  out->set_known(in.known);
  out->set_cliper(in.cliper);
}

}  // namespace

// Appends channels and presets in the hub's order; out is not cleared, so it should start empty.
void ToProto(const state::StateHub::Snapshot& snap, AmpState* out) {
  const state::AmpState& s = snap.state;
  out->set_instance(snap.instance);
  out->set_revision(snap.revision);
  out->mutable_server()->set_version(s.serverVersion);
  out->mutable_server()->set_start_time_ms(s.startTimeMs);
  ToProto(s.link, out->mutable_link());
  ToProto(s.device, out->mutable_device());
  for (const auto& ch : s.channels) ToProto(ch, out->add_channels());
  for (const auto& p : s.presets) ToProto(p, out->add_presets());
  ToProto(s.update, out->mutable_update());
  ToProto(s.clipper, out->mutable_clipper());
}

void ToProto(const state::Event& ev, const std::string& instance, Event* out) {
  // Cleared first, so a reused message carries no payload or field from an earlier event.
  out->Clear();
  out->set_instance(instance);
  out->set_revision(ev.revision);
  out->set_time_ms(ev.timeMs);
  // Cast like ValueState, so event kinds must share numbers with Event::Kind.
  out->set_kind(static_cast<Event::Kind>(ev.kind));
  out->set_cause(ev.cause);
  out->set_field(ev.field);
  out->set_slot(ev.slot);
  // One overload per payload type the variant can hold; monostate leaves the event with its header
  // only. A channel list goes into the channels wrapper, one entry per channel.
  struct Part {
    Event* out;
    void operator()(std::monostate) const {}
    void operator()(const state::LinkState& v) const { ToProto(v, out->mutable_link()); }
    void operator()(const state::ChannelState& v) const { ToProto(v, out->mutable_channel()); }
    void operator()(const state::PresetSlot& v) const { ToProto(v, out->mutable_preset()); }
    void operator()(const state::UpdateJob& v) const { ToProto(v, out->mutable_update()); }
    void operator()(const state::ClipperState& v) const { ToProto(v, out->mutable_clipper()); }
    void operator()(const state::DeviceInfo& v) const { ToProto(v, out->mutable_device()); }
    void operator()(const std::vector<state::ChannelState>& v) const {
      for (const auto& ch : v) ToProto(ch, out->mutable_channels()->add_channels());
    }
  };
  // std::visit does not compile if a payload type is added to the variant without an overload
  // here.
  std::visit(Part{out}, ev.values);
}

}  // namespace kelp::api
