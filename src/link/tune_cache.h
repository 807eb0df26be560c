#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"
#include "link/sesn_source.h"
#include "link/tune_records.h"
#include "link/tuning_params.h"
#include "state/state_sink.h"

namespace kelp::link {

// The latest requested value of every tunable parameter, per output channel, with a
// changed-flag per record. Setters only store and mark; the flush task wakes when a record
// is marked and sends each marked record once (the latest values) as a parameter write.
// Every store is reported to `sink` as accepted, and every send whose record was not
// marked again meanwhile as sent (or failed), in that order.
// Owned by the link; thread-safe (one lock guards the records; sends run without it).
class TuneCache {
 public:
  // `input` mixer inputs, `output` channels, `ibiquad` biquad slots per channel.
  TuneCache(int input, int output, int ibiquad, SesnSource& amp,
            state::StateSink& sink = state::NoStateSink::Instance());
  ~TuneCache();  // stops the flush task
  TuneCache(const TuneCache&) = delete;
  TuneCache& operator=(const TuneCache&) = delete;

  Result<void> Start();  // starts the flush task; fails when its thread cannot be created
  void Stop();           // idempotent

  Result<void> BiquadSet(std::int32_t channel, std::int32_t ibiquad, const Biquad& b);
  Result<void> MixerSet(std::int32_t channel, const Mixer& m);
  Result<void> GainSet(std::int32_t channel, const Gain& g);  // 256: main gain
  Result<void> LimiterSet(std::int32_t channel, const Limit& l);
  Result<void> DelaySet(std::int32_t channel, const Delay& d);

  // Packs a whole biquad block of one channel and sends it at once (not cached).
  Result<void> BiquadsSet(std::int32_t channel, const Biquads& bs);

  // Copy the marked records (ascending channel; main gain first) and clear their marks.
  // "no data" / "No data" when nothing is marked.
  Result<std::vector<Tuning_Biqaud_U>> BiquadUpdateCheck();
  Result<std::vector<Tuning_Mixer_U>> MixerUpdateCheck();
  Result<std::vector<Tuning_Gain_U>> GainUpdateCheck();
  Result<std::vector<Tuning_Limiter_U>> LimiterUpdateCheck();
  Result<std::vector<Tuning_Delay_U>> DelayUpdateCheck();

  // One parameter write per record; the outcome is printed; true when it succeeded.
  bool BiquadSend(std::int32_t channel, const Tuning_Biquad& b);
  bool MixerSend(std::int32_t channel, const Tuning_Mixer_U& m);
  bool GainSend(std::int32_t channel, const Tuning_Gain_U& g);
  bool LimiterSend(std::int32_t channel, const Tuning_Limiter_U& l);
  bool DelaySend(std::int32_t channel, const Tuning_Delay_U& d);

  // A copy of the records, for inspection.
  Tuning_EQ Snapshot() const;

  const int Input, Output, Ibiquad;

 private:
  bool validChannel(std::int32_t ch) const { return ch >= 0 && ch < Output; }
  // Runs `write` on the records under the lock, marks the cache due and wakes the flush
  // task if it was not due yet.
  template <typename Write>
  void store(Write&& write, state::Change accepted);
  // Reports a send's outcome unless `rec` was marked again since (a later pass sends and
  // reports the newer value).
  void reportSent(const std::int32_t& recUpdate, std::int32_t channel, const char* field, int slot,
                  bool ok);
  void flushLoop(std::stop_token stop);
  void flushPass();
  Result<std::string> logShow(std::int32_t module, std::int32_t channel, Bytes data);

  SesnSource& amp_;
  state::StateSink& sink_;
  mutable std::mutex mu_;
  std::condition_variable_any marked_;
  Tuning_EQ data_;        // guarded by mu_
  bool pending_ = false;  // guarded by mu_; a record was marked since the last pass began
  std::jthread flusher_;
};

}  // namespace kelp::link
