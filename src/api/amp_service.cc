#include "api/amp_service.h"

#include <fmt/format.h>

#include "command/command_channel.h"
#include "core/console.h"
#include "link/amp_interface.h"

namespace kelp::api {
namespace {

const TuneStatus kOkay{"okay", std::nullopt};

TuneStatus Fail(Error e) { return {"fail", std::move(e)}; }
TuneStatus LinkClosed() { return Fail(Error("Serial is Close")); }
TuneStatus FromResult(const Result<void>& r) { return r ? kOkay : Fail(r.error()); }

const char* BoolText(bool b) { return b ? "true" : "false"; }

}  // namespace

AmpService::AmpService(std::string name, link::AmpInterfaceTemplate& amp,
                       command::CommandChannel& commands)
    : name_(std::move(name)), amp_(amp), commands_(commands) {}

bool AmpService::linkOpen() const { return amp_.XportIsStart(); }

Result<std::string> AmpService::SayHello(const std::string& name) { return name + "test"; }

Result<std::vector<std::string>> AmpService::GetPortList() { return amp_.XportPortList(); }

bool AmpService::SerialSetName(const std::string& name) {
  amp_.SetDevPath(name);
  return true;
}

std::string AmpService::SerialGetName() { return amp_.DevPath(); }

Outcome<bool> AmpService::SerialOpen() {
  auto first = amp_.AutoConnect();
  if (first) return {true, std::nullopt};
  // One more try; its outcome decides, the first error is reported.
  auto second = amp_.AutoConnect();
  return {second.has_value(), first.error()};
}

Outcome<bool> AmpService::SerialClose() {
  auto r = amp_.Stop();
  return {true, r ? std::nullopt : std::optional<Error>(r.error())};
}

int AmpService::SerialWrite(const Bytes& data) {
  if (!linkOpen()) return 1;
  return commands_.AmpWriteData(data);
}

Bytes AmpService::SerialRead(const Bytes& data) { return commands_.AmpReadData(data); }

TuneStatus AmpService::AmpGainSet(std::int32_t channel, const link::Gain& g) {
  const bool open = linkOpen();
  console::Printf("AmpGainSet open {}\n", BoolText(open));
  if (!open) return LinkClosed();
  // Stored like every other tuning value, so a gain change reaches the amplifier. Like
  // every tuning call it answers "okay" even when the cache refuses the channel: the
  // caller learns only whether the link is open.
  (void)amp_.Cache().GainSet(channel, g);
  return kOkay;
}

TuneStatus AmpService::AmpBiquadSet(std::int32_t channel, std::int32_t stage,
                                    const link::Biquad& b) {
  if (!linkOpen()) return LinkClosed();
  console::Printf("AmpBiaudSet open {}\n", BoolText(amp_.Serial.IsOpen()));
  return FromResult(amp_.AmpTuningBiquadSend(channel, stage, b));
}

TuneStatus AmpService::AmpBiquadsSet(std::int32_t channel, const link::Biquads& bs) {
  if (!linkOpen()) return LinkClosed();
  console::Printf("AmpBiaudsSet open {}\n", BoolText(amp_.Serial.IsOpen()));
  return FromResult(amp_.AmpTuningBiquadsSend(channel, bs));
}

TuneStatus AmpService::AmpMixerSet(std::int32_t channel, const link::Mixer& m) {
  const bool open = linkOpen();
  console::Printf("AmpMixerSet open {}\n", BoolText(open));
  if (!open) return LinkClosed();
  (void)amp_.Cache().MixerSet(channel, m);  // a refused channel still answers "okay"
  return kOkay;
}

TuneStatus AmpService::AmpLimitSet(std::int32_t channel, const link::Limit& l) {
  if (!linkOpen()) return LinkClosed();
  (void)amp_.Cache().LimiterSet(channel, l);  // a refused channel still answers "okay"
  return kOkay;
}

TuneStatus AmpService::AmpDelaySet(std::int32_t channel, const link::Delay& d) {
  if (!linkOpen()) return LinkClosed();
  (void)amp_.Cache().DelaySet(channel, d);  // a refused channel still answers "okay"
  return kOkay;
}

TuneStatus AmpService::AmpFlashCmd(const std::string& cmd) {
  if (!linkOpen()) return LinkClosed();
  return FromResult(amp_.AmpTuningFlashCmd(cmd));
}

}  // namespace kelp::api
