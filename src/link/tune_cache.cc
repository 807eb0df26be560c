/*
 * Keeps the latest requested value of each tuning parameter, per output channel, and sends changed
 * values to the amplifier from one background flush task. The setters check their ranges, convert
 * the values and store them into `data_` under `mu_`, mark the record and the `pending_` flag, and
 * report each store as accepted. `flushLoop` waits for `pending_` and runs `flushPass`, which
 * takes each group's marked records with its UpdateCheck method, sends each record as a parameter
 * write through `logShow`, and reports the outcome. `BiquadsSet` is the one setter that skips the
 * cache and sends its whole block at once.
 */
#include "link/tune_cache.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/console.h"
#include "core/thread_name.h"
#include "core/thread_start.h"
#include "link/tune_payload.h"
#include "link/tune_text.h"
#include "nmp/xact.h"
#include "state/changes.h"

namespace kelp::link {
namespace {

// Shows a send's outcome on the console, "<label> <nil>" for success or the error text
// after the label; returns whether it succeeded.
bool Reported(std::string_view label, const Result<std::string>& r) {
  // Prints "<nil>" on success, so a good send logs as "<label> <nil>".
  console::Printf("{} {}", label, r ? std::string("<nil>") : r.error().Message());
  return r.has_value();
}

// Turns an empty result list into an error carrying `text`, so callers can test the Result alone
// to know whether anything was marked.
template <typename T>
Result<std::vector<T>> NothingIfEmpty(std::vector<T> found, const char* text) {
  if (found.empty()) return Unexpected(Error(text));
  return found;
}

}  // namespace

// Each output channel gets a mixer row listing inputs 0 to input-1, `ibiquad` slots that each know
// their channel and slot index, and empty delay, limiter and gain records. The main gain record
// sits apart from the per-channel vectors, under kMainGainChannel.
TuneCache::TuneCache(int input, int output, int ibiquad, SesnSource& amp, state::StateSink& sink)
    : Input(input), Output(output), Ibiquad(ibiquad), amp_(amp), sink_(sink) {
  for (int i = 0; i < output; ++i) {
    Tuning_Mixer_U mixer{0, i, {}};
    for (int k = 0; k < input; ++k) mixer.Mixer.Input.push_back(k);
    data_.Mixer.push_back(std::move(mixer));
    Tuning_Biqauds_U biquads{0, i, {}};
    for (int m = 0; m < ibiquad; ++m) biquads.Biquads.push_back({0, i, m, {}});
    data_.Biquads.push_back(std::move(biquads));
    data_.Delay.push_back({0, i, {}});
    data_.Limiter.push_back({0, i, {}});
    data_.Gain.push_back({0, i, {}});
  }
  data_.MainGain = {0, kMainGainChannel, {}};
}

// Joins the flush task before the lock and records it uses are destroyed.
TuneCache::~TuneCache() { Stop(); }

Result<void> TuneCache::Start() {
  // Calling Start on a running cache starts no second task.
  if (flusher_.joinable()) return Ok();
  return StartThread(flusher_, [this](std::stop_token st) { flushLoop(st); });
}

void TuneCache::Stop() {
  if (flusher_.joinable()) {
    // The stop request also wakes the wait in flushLoop, so the join does not hang on an idle
    // task.
    flusher_.request_stop();
    flusher_.join();
  }
}

// The caller's `write` lambda runs under `mu_`, so the flush task never copies a record halfway
// through an update.
template <typename Write>
void TuneCache::store(Write&& write, state::Change accepted) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    write();
    // Reported under the lock, so the flush task's report of the send comes after it.
    sink_.Publish(std::move(accepted));
    // The first mark since the flush task began its pass wakes it; later ones find it
    // already due, so a burst of stores costs it one wake.
    wake = !pending_;
    pending_ = true;
  }
  // Notified after the lock is released, so the woken task can take `mu_` at once.
  if (wake) marked_.notify_one();
}

// The channel and slot flags are both set: BiquadUpdateCheck skips the slots of any channel whose
// own flag is clear.
Result<void> TuneCache::BiquadSet(std::int32_t channel, std::int32_t ibiquad, const Biquad& b) {
  if (channel >= Output || channel < 0) return Unexpected(Error("Channel is over"));
  if (ibiquad >= Ibiquad || ibiquad < 0) return Unexpected(Error("ibiquad is over"));
  store(
      [&] {
        auto& ch = data_.Biquads[channel];
        ch.Update = 1;
        auto& slot = ch.Biquads[ibiquad];
        slot.Update = 1;
        // The slot index is stored in place of b.Ibiquad. Quality is truncated to an integer, so
        // 0.7 becomes 0, and Gain goes through DoubleTrunc, so -3.5 becomes -7.
        slot.Biquad = {ibiquad, b.Frequency, TruncToInt32(b.Quality), DoubleTrunc(b.Gain), b.Type,
                       0};
      },
      state::BiquadAccepted(channel, ibiquad,
                            {state::ValueState::kPending, b.Frequency, b.Gain, b.Quality, b.Type}));
  return Ok();
}

Result<void> TuneCache::MixerSet(std::int32_t channel, const Mixer& m) {
  if (!validChannel(channel)) return Unexpected(Error("Channel is over"));
  store(
      [&] {
        auto& rec = data_.Mixer[channel];
        rec.Update = 1;
        // Converted in place: the row keeps its storage, so a row no longer than the one
        // before allocates nothing.
        auto& input = rec.Mixer.Input;
        // The row takes the length of m.Output, not the `input` count from construction, so an
        // empty Mixer leaves an empty row.
        input.resize(m.Output.size());
        std::transform(m.Output.begin(), m.Output.end(), input.begin(), TruncToInt32);
      },
      state::MixerAccepted(channel, m.Output));
  return Ok();
}

// Channel 256 (kMainGainChannel) is accepted here only, and it writes the separate MainGain
// record.
Result<void> TuneCache::GainSet(std::int32_t channel, const Gain& g) {
  if (!validChannel(channel) && channel != kMainGainChannel)
    return Unexpected(Error("Channel is over"));
  console::Printf("Channel:  {}\n", channel);
  store(
      [&] {
        auto& rec = channel == kMainGainChannel ? data_.MainGain : data_.Gain[channel];
        rec.Update = 1;
        rec.Gain = {TruncToInt32(g.Gain), g.Mute ? 1 : 0, g.Invert ? 1 : 0};
      },
      state::GainAccepted(channel, g.Gain, g.Mute, g.Invert));
  return Ok();
}

Result<void> TuneCache::LimiterSet(std::int32_t channel, const Limit& l) {
  if (!validChannel(channel)) return Unexpected(Error("Channel is over"));
  store(
      [&] {
        auto& rec = data_.Limiter[channel];
        rec.Update = 1;
        rec.Limiter = {DoubleTrunc(l.Gain), DoubleTrunc(l.Threshold), DoubleTrunc(l.Attack),
                       DoubleTrunc(l.Release)};
      },
      state::LimiterAccepted(channel, l.Gain, l.Threshold, l.Attack, l.Release));
  return Ok();
}

Result<void> TuneCache::DelaySet(std::int32_t channel, const Delay& d) {
  if (!validChannel(channel)) return Unexpected(Error("Channel is over"));
  store(
      [&] {
        auto& rec = data_.Delay[channel];
        rec.Update = 1;
        // The record's Bypass field is always 0; d.Bypass reaches only the accepted report.
        rec.Delay = {d.Sample, 0};
      },
      state::DelayAccepted(channel, d.Bypass, d.Sample));
  return Ok();
}

// The checks run in a fixed order: closed link, channel range, then Len against the stage count.
// The whole block goes out straight away, without using the cache or the flush task.
Result<void> TuneCache::BiquadsSet(std::int32_t channel, const Biquads& bs) {
  if (amp_.IsClosing()) return Unexpected(Error("Amp is close"));
  if (!validChannel(channel)) return Unexpected(Error("Channel is over"));
  if (bs.Len != static_cast<std::int32_t>(bs.Biquad.size()))
    return Unexpected(Error("the biquads length is error"));
  console::Printf("the biquads Len: {} \n", bs.Len);

  // The payload is one count byte followed by the bytes of each stage, so two stages make 1 + 2×5
  // = 11 bytes.
  Bytes payload{static_cast<std::uint8_t>(bs.Len)};
  for (const auto& b : bs.Biquad) {
    Bytes packed = Biquad2Bytes(b.Frequency, b.Quality, b.Type, b.Gain);
    payload.insert(payload.end(), packed.begin(), packed.end());
  }
  console::Printf("the biquads_send {}\r\n", BiquadsSummaryText(bs));

  std::vector<state::BiquadState> stages;
  for (const auto& b : bs.Biquad)
    stages.push_back({state::ValueState::kPending, b.Frequency, b.Gain, b.Quality, b.Type});
  auto sesn = amp_.GetSesn();
  // With no session the stages are reported as failed and the session error is returned. Once a
  // session exists, Ok is returned even when the write fails; the failure is reported only as
  // `sent` = false.
  if (!sesn) {
    sink_.Publish(state::BiquadsSent(channel, std::move(stages), false));
    return Unexpected(sesn.error());
  }
  console::Line(fmt::format("the biquds data:  {} {}", HexDump(payload), payload.size()));
  const bool sent =
      Reported("biquadsSend", logShow(kModuleBiquadBlock, channel, std::move(payload)));
  sink_.Publish(state::BiquadsSent(channel, std::move(stages), sent));
  return Ok();
}

// Channels are walked in ascending order and slots within each channel, so the list runs by
// channel and then by slot. Each copy is taken before its mark is cleared.
Result<std::vector<Tuning_Biqaud_U>> TuneCache::BiquadUpdateCheck() {
  std::vector<Tuning_Biqaud_U> found;
  {
    std::lock_guard lk(mu_);
    for (auto& ch : data_.Biquads) {
      if (ch.Update != 1) continue;
      for (auto& slot : ch.Biquads) {
        if (slot.Update != 1) continue;
        found.push_back(slot);
        slot.Update = 0;
      }
      ch.Update = 0;
    }
  }
  return NothingIfEmpty(std::move(found), "no data");
}

// Copies the records with Update == 1 in vector order, which is channel order, and clears their
// marks under the caller's lock.
template <typename Rec>
static std::vector<Rec> TakeMarked(std::vector<Rec>& recs) {
  std::vector<Rec> found;
  for (auto& r : recs) {
    if (r.Update != 1) continue;
    found.push_back(r);
    r.Update = 0;
  }
  return found;
}

Result<std::vector<Tuning_Mixer_U>> TuneCache::MixerUpdateCheck() {
  std::lock_guard lk(mu_);
  return NothingIfEmpty(TakeMarked(data_.Mixer), "No data");
}

Result<std::vector<Tuning_Gain_U>> TuneCache::GainUpdateCheck() {
  std::vector<Tuning_Gain_U> found;
  std::lock_guard lk(mu_);
  // The main gain goes first, ahead of the per-channel gains.
  if (data_.MainGain.Update == 1) {
    found.push_back(data_.MainGain);
    data_.MainGain.Update = 0;
  }
  for (auto& r : TakeMarked(data_.Gain)) found.push_back(std::move(r));
  return NothingIfEmpty(std::move(found), "No data");
}

Result<std::vector<Tuning_Limiter_U>> TuneCache::LimiterUpdateCheck() {
  std::lock_guard lk(mu_);
  return NothingIfEmpty(TakeMarked(data_.Limiter), "No data");
}

Result<std::vector<Tuning_Delay_U>> TuneCache::DelayUpdateCheck() {
  std::lock_guard lk(mu_);
  return NothingIfEmpty(TakeMarked(data_.Delay), "No data");
}

// Returns an empty string on success; only the error carries any text.
Result<std::string> TuneCache::logShow(std::int32_t module, std::int32_t channel, Bytes data) {
  auto sesn = amp_.GetSesn();  // a failure shows as the transaction's own error below
  nmp::LogShowCmd cmd;
  cmd.Module = module;
  cmd.Channel = channel;
  cmd.Data = std::move(data);
  if (!sesn) return Unexpected(sesn.error());
  auto r = cmd.Run(**sesn);
  if (!r) return Unexpected(r.error());
  return std::string();
}

bool TuneCache::BiquadSend(std::int32_t channel, const Tuning_Biquad& b) {
  return Reported("biquadSend", logShow(kModuleBiquad, channel, BiquadPayload(b)));
}

bool TuneCache::MixerSend(std::int32_t channel, const Tuning_Mixer_U& m) {
  return Reported("mixer", logShow(kModuleMixer, channel, MixerPayload(m.Mixer)));
}

bool TuneCache::GainSend(std::int32_t channel, const Tuning_Gain_U& g) {
  const std::int32_t module = channel == kMainGainChannel ? kModuleMainGain : kModuleGain;
  return Reported("Gain", logShow(module, channel, GainPayload(g.Gain)));
}

bool TuneCache::LimiterSend(std::int32_t channel, const Tuning_Limiter_U& l) {
  return Reported("Limiter", logShow(kModuleLimiter, channel, LimiterPayload(l.Limiter)));
}

bool TuneCache::DelaySend(std::int32_t channel, const Tuning_Delay_U& d) {
  return Reported("Delay", logShow(kModuleDelay, channel, DelayPayload(d.Delay)));
}

// `recUpdate` refers to the live flag in `data_` and is read under the lock. A value of 1 means a
// setter marked the record again during the send, so the report is skipped and the next pass
// reports the newer value.
void TuneCache::reportSent(const std::int32_t& recUpdate, std::int32_t channel, const char* field,
                           int slot, bool ok) {
  std::lock_guard lk(mu_);
  if (recUpdate != 1) sink_.Publish(state::TuningSent(channel, field, slot, ok));
}

Tuning_EQ TuneCache::Snapshot() const {
  std::lock_guard lk(mu_);
  return data_;
}

void TuneCache::flushLoop(std::stop_token stop) {
  NameThisThread("tune-flush");
  const state::CauseScope cause("tuning cache");
  // Each pass takes the records under the lock in short steps and runs the sends without it, so
  // setters never wait for the serial exchange.
  for (;;) {
    {
      std::unique_lock lk(mu_);
      // Sleeps until a setter marks a record; marks made during a pass wake the next one.
      if (!marked_.wait(lk, stop, [&] { return pending_; })) return;
      // The flag is cleared before the pass, not after. A store made during the pass sets it
      // again, and the next wait returns at once.
      pending_ = false;
    }
    flushPass();
  }
}

void TuneCache::flushPass() {
  // The groups go out in a fixed order: biquads, mixers, gains, limiters, delays.
  if (auto list = BiquadUpdateCheck()) {
    console::Printf("++++ Biquads {} \r\n", BiquadListText(*list));
    for (const auto& rec : *list) {
      const bool ok = BiquadSend(rec.Channel, rec.Biquad);
      reportSent(data_.Biquads[rec.Channel].Biquads[rec.Ibiquad].Update, rec.Channel, "biquad",
                 rec.Ibiquad, ok);
    }
  }
  if (auto list = MixerUpdateCheck())
    for (const auto& rec : *list)
      reportSent(data_.Mixer[rec.Channel].Update, rec.Channel, "mixer", -1,
                 MixerSend(rec.Channel, rec));
  if (auto list = GainUpdateCheck())
    for (const auto& rec : *list) {
      const bool ok = GainSend(rec.Channel, rec);
      // The main gain's outcome is only printed through Reported; no sent report is published for
      // it.
      if (rec.Channel != kMainGainChannel)
        reportSent(data_.Gain[rec.Channel].Update, rec.Channel, "gain", -1, ok);
    }
  if (auto list = LimiterUpdateCheck())
    for (const auto& rec : *list)
      reportSent(data_.Limiter[rec.Channel].Update, rec.Channel, "limiter", -1,
                 LimiterSend(rec.Channel, rec));
  if (auto list = DelayUpdateCheck())
    for (const auto& rec : *list)
      reportSent(data_.Delay[rec.Channel].Update, rec.Channel, "delay", -1,
                 DelaySend(rec.Channel, rec));
}

}  // namespace kelp::link
