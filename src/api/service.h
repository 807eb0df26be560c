#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"
#include "link/tuning_params.h"

namespace kelp::api {

// A result that travels together with an error value, where a call may report both
// (a successful retry that still carries the first attempt's error, say).
template <typename T>
struct Outcome {
  T value{};
  std::optional<Error> err;

  std::string ErrText() const { return err ? err->Message() : std::string(); }
};

// Tuning calls answer "okay" or "fail" with the error.
using TuneStatus = Outcome<std::string>;

// The operations the remote API offers. Its implementation is the amplifier façade; the
// gRPC endpoints call it from gRPC's threads and from their own workers, any number of
// calls at once, so implementations are thread-safe.
class Service {
 public:
  virtual ~Service() = default;

  virtual TuneStatus AmpBiquadSet(std::int32_t channel, std::int32_t stage,
                                  const link::Biquad& b) = 0;
  virtual TuneStatus AmpBiquadsSet(std::int32_t channel, const link::Biquads& bs) = 0;
  virtual TuneStatus AmpDelaySet(std::int32_t channel, const link::Delay& d) = 0;
  virtual TuneStatus AmpFlashCmd(const std::string& cmd) = 0;
  virtual TuneStatus AmpGainSet(std::int32_t channel, const link::Gain& g) = 0;
  virtual TuneStatus AmpLimitSet(std::int32_t channel, const link::Limit& l) = 0;
  virtual TuneStatus AmpMixerSet(std::int32_t channel, const link::Mixer& m) = 0;
  virtual Result<std::vector<std::string>> GetPortList() = 0;
  virtual Result<std::string> SayHello(const std::string& name) = 0;
  virtual Outcome<bool> SerialClose() = 0;
  virtual std::string SerialGetName() = 0;
  virtual Outcome<bool> SerialOpen() = 0;
  virtual Bytes SerialRead(const Bytes& data) = 0;
  virtual bool SerialSetName(const std::string& name) = 0;
  virtual int SerialWrite(const Bytes& data) = 0;
  virtual Result<void> Start() = 0;
};

}  // namespace kelp::api
