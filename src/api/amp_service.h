#pragma once

#include <string>

#include "api/service.h"

namespace kelp::command {
class CommandChannel;
}
namespace kelp::link {
class AmpInterfaceTemplate;
}

namespace kelp::api {

// The amplifier façade: the one Service implementation. It tests the link's state and
// then stores into the tuning cache, calls a link entry point or hands the bytes to the
// command channel. Holds no state of its own; safe to call from any thread. The link and
// the command channel must outlive it.
class AmpService final : public Service {
 public:
  AmpService(std::string name, link::AmpInterfaceTemplate& amp, command::CommandChannel& commands);

  TuneStatus AmpBiquadSet(std::int32_t channel, std::int32_t stage, const link::Biquad& b) override;
  TuneStatus AmpBiquadsSet(std::int32_t channel, const link::Biquads& bs) override;
  TuneStatus AmpDelaySet(std::int32_t channel, const link::Delay& d) override;
  TuneStatus AmpFlashCmd(const std::string& cmd) override;
  TuneStatus AmpGainSet(std::int32_t channel, const link::Gain& g) override;
  TuneStatus AmpLimitSet(std::int32_t channel, const link::Limit& l) override;
  TuneStatus AmpMixerSet(std::int32_t channel, const link::Mixer& m) override;
  Result<std::vector<std::string>> GetPortList() override;
  Result<std::string> SayHello(const std::string& name) override;
  Outcome<bool> SerialClose() override;
  std::string SerialGetName() override;
  Outcome<bool> SerialOpen() override;
  Bytes SerialRead(const Bytes& data) override;
  bool SerialSetName(const std::string& name) override;
  int SerialWrite(const Bytes& data) override;
  Result<void> Start() override { return Ok(); }

 private:
  bool linkOpen() const;

  const std::string name_;
  link::AmpInterfaceTemplate& amp_;
  command::CommandChannel& commands_;
};

}  // namespace kelp::api
