// The live state of the server: `state` prints it once, `watch` follows every change.

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include "commands.h"
#include "terminal.h"

namespace kelp::kelpctl {
namespace {

using namespace std::chrono_literals;

// Milliseconds since the epoch, shown in UTC with a millisecond part: 1500 gives "1970-01-01
// 00:00:01.500 UTC". 0 is taken as unset and shows "-".
std::string TimeText(std::int64_t ms) {
  if (ms == 0) return "-";
  const std::time_t t = ms / 1000;
  return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03} UTC", fmt::gmtime(t), ms % 1000);
}

// How a value's state shows after the value: nothing once the amplifier has it.
const char* Mark(ValueState s) {
  // Only pending and failed values get a mark. The text helpers show unknown values as "?" before
  // Mark is reached.
  switch (s) {
    case VALUE_PENDING:
      return " (pending)";
    case VALUE_FAILED:
      return " (failed)";
    default:
      return "";
  }
}

std::string GainText(const GainState& g) {
  if (g.state() == VALUE_UNKNOWN) return "?";
  return fmt::format("{} dB{}{}{}", g.gain(), g.mute() ? " mute" : "", g.invert() ? " invert" : "",
                     Mark(g.state()));
}

std::string MixerText(const MixerState& m) {
  if (m.state() == VALUE_UNKNOWN) return "?";
  // The mixer inputs are space-separated inside brackets, for example "[0 -6 0]".
  return fmt::format("[{}]{}", fmt::join(m.input(), " "), Mark(m.state()));
}

std::string DelayText(const DelayState& d) {
  if (d.state() == VALUE_UNKNOWN) return "?";
  return fmt::format("{}{}", d.sample(), Mark(d.state()));
}

std::string LimiterText(const LimiterState& l) {
  if (l.state() == VALUE_UNKNOWN) return "?";
  // The field order matches the header printed by PrintState.
  return fmt::format("{}/{}/{}/{}{}", l.gain(), l.threshold(), l.attack(), l.release(),
                     Mark(l.state()));
}

std::string BiquadText(const BiquadState& b) {
  // There is no unknown check, so every slot's fields are shown as they are.
  return fmt::format("{}:{}Hz:{}dB:Q{}:type{}{}", b.slot(), b.frequency(), b.gain(), b.quality(),
                     b.type(), Mark(b.state()));
}

std::string FiltersText(const ChannelState& ch) {
  int known = 0, sent = 0;
  for (const auto& b : ch.biquads()) {
    // Each comparison adds 0 or 1. Three known slots, one of them sent, give "3 known, 1 on the
    // amplifier".
    known += b.state() != VALUE_UNKNOWN;
    sent += b.state() == VALUE_SENT;
  }
  if (known == 0) return "?";
  return fmt::format("{} known, {} on the amplifier", known, sent);
}

std::string LinkText(const LinkState& l) {
  std::string s = l.open() ? fmt::format("open on {} ({}) since {}", l.port(), l.identity(),
                                         TimeText(l.since_ms()))
                           : fmt::format("closed since {}", TimeText(l.since_ms()));
  // The close reason is shown only while the link is closed.
  if (!l.open() && !l.close_reason().empty()) s += " by " + l.close_reason();
  if (l.watchdog_misses() > 0) s += fmt::format(", watchdog misses {}", l.watchdog_misses());
  if (l.keep_link()) s += ", kept open (" + l.keep_link_state() + ")";
  return s;
}

std::string DeviceText(const DeviceInfo& d) {
  if (!d.known()) return "?";
  return fmt::format("{}, software {} (CRC {}), hardware {}", d.name(), d.sw_version(), d.sw_crc(),
                     d.hw_version());
}

std::string UpdateText(const UpdateJob& u) {
  // progress is in tenths of a percent: 537 shows as "53.7 %". The state appears both by name and
  // by number.
  std::string s =
      fmt::format("{} ({}), {:.1f} %", UpdateStateName(u.state()), u.state(), u.progress() / 10.0);
  if (!u.error().empty()) s += ", error: " + u.error();
  return s;
}

std::string PresetText(const PresetSlot& p) {
  // An unknown slot shows "?"; a known but invalid slot shows "empty".
  if (!p.known()) return fmt::format("{} ?", p.preset());
  if (!p.valid()) return fmt::format("{} empty", p.preset());
  return fmt::format("{} \"{}\" (CRC {})", p.preset(), p.name(), p.crc());
}

std::string ChannelLine(const ChannelState& ch) {
  // The channel number is right-aligned to width 2 so the lines line up.
  return fmt::format("{:>2}  gain {}  mixer {}  delay {}  limiter {}  filters {}", ch.channel(),
                     GainText(ch.gain()), MixerText(ch.mixer()), DelayText(ch.delay()),
                     LimiterText(ch.limiter()), FiltersText(ch));
}

void PrintState(const AmpState& s) {
  std::cout << fmt::format("server   {}, started {} (instance {}, revision {})\n",
                           s.server().version(), TimeText(s.server().start_time_ms()), s.instance(),
                           s.revision())
            << "link     " << LinkText(s.link()) << "\n"
            << "device   " << DeviceText(s.device()) << "\n"
            << "clipper  "
            << (s.clipper().known() ? std::to_string(s.clipper().cliper()) : std::string("?"))
            << "\n"
            << "update   " << UpdateText(s.update()) << "\n"
            << "presets ";
  // All presets go on a single line after the "presets" label.
  for (const auto& p : s.presets()) std::cout << "  " << PresetText(p);
  std::cout << "\nchannels (? unknown; gain dB, mixer row, delay samples, limiter "
               "gain/threshold/attack/release)\n";
  for (const auto& ch : s.channels()) std::cout << ChannelLine(ch) << "\n";
}

std::string KindName(Event::Kind k) {
  // The lower-case enum name is used both when printing events and when matching --kind arguments.
  std::string n = Event::Kind_Name(k);
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  return n;
}

// What an event changed, in a few words.
std::string EventText(const Event& ev) {
  switch (ev.part_case()) {
    case Event::kLink:
      // For a link search, the event's field text is appended after the link state.
      return LinkText(ev.link()) + (ev.kind() == Event::LINK_SEARCH ? ": " + ev.field() : "");
    case Event::kChannel: {
      const ChannelState& ch = ev.channel();
      std::string what = ev.field();
      std::string value;
      if (what == "gain") value = GainText(ch.gain());
      if (what == "mixer") value = MixerText(ch.mixer());
      if (what == "delay") value = DelayText(ch.delay());
      if (what == "limiter") value = LimiterText(ch.limiter());
      // The slot is bounds-checked before indexing, so an out-of-range slot prints an empty value.
      if (what == "biquad" && ev.slot() >= 0 && ev.slot() < ch.biquads_size())
        value = BiquadText(ch.biquads(ev.slot()));
      if (what == "biquads") value = FiltersText(ch);
      return fmt::format("channel {} {} {}", ch.channel(), what, value);
    }
    case Event::kPreset:
      return fmt::format("preset {} ({})", PresetText(ev.preset()), ev.field());
    case Event::kUpdate:
      return UpdateText(ev.update());
    case Event::kClipper:
      return fmt::format("clipper {}", ev.clipper().cliper());
    case Event::kDevice:
      return DeviceText(ev.device());
    case Event::kChannels:
      return fmt::format("{} channels ({})", ev.channels().channels_size(), ev.field());
    default:
      // Any other part prints its field text; a RESYNC gets a hint instead, because events were
      // lost.
      return ev.kind() == Event::RESYNC ? "events were missed; read the state again (kelpctl state)"
                                        : ev.field();
  }
}

// The kinds a --kind argument names: every kind whose name starts with it ("link" takes
// link_opened, link_closed and link_search).
std::optional<std::vector<Event::Kind>> KindsOf(const std::vector<std::string>& args) {
  std::vector<Event::Kind> kinds;
  for (std::string a : args) {
    // The argument is lower-cased and '-' becomes '_', so "Link-Opened" matches link_opened.
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
    std::replace(a.begin(), a.end(), '-', '_');
    bool any = false;
    // Values from Kind_MIN to Kind_MAX are walked, and Kind_IsValid skips gaps in the enum.
    for (int k = Event::Kind_MIN; k <= Event::Kind_MAX; ++k) {
      if (!Event::Kind_IsValid(k)) continue;
      // This is a prefix match (rfind at 0). Overlapping arguments can add the same kind twice,
      // and an empty argument matches every kind.
      if (KindName(static_cast<Event::Kind>(k)).rfind(a, 0) == 0) {
        kinds.push_back(static_cast<Event::Kind>(k));
        any = true;
      }
    }
    // A single argument matching no kind rejects the whole list.
    if (!any) return std::nullopt;
  }
  return kinds;
}

// Ends a stream's blocking read when Ctrl+C is pressed.
class CancelOnInterrupt {
 public:
  // A polling thread checks for Ctrl+C every 50 ms. The jthread's destructor requests a stop and
  // joins, so ctx must outlive this object.
  explicit CancelOnInterrupt(grpc::ClientContext& ctx)
      : thread_([&ctx](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // Cancelling makes the blocked Read return false; the thread then ends.
            if (Interrupted()) return ctx.TryCancel();
            std::this_thread::sleep_for(50ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

int CmdState(Client& c) {
  const std::optional<AmpState> s = c.State("state");
  if (!s) return c.LastExit();
  // The plain text form is printed only when SetResult does not take the result.
  if (!SetResult(ProtoJson(*s))) PrintState(*s);
  return kExitOk;
}

int CmdWatch(Client& c, bool json, const std::vector<std::string>& kindArgs) {
  // The --kind arguments are checked before any server call is made.
  const auto kinds = KindsOf(kindArgs);
  if (!kinds)
    return Fail(kExitBadArgs, "watch: unknown kind (see kelpctl watch --help for the kinds)");
  const std::string& server = c.Server();
  // Watching from the revision of a first read misses nothing, and tells an unreachable
  // server apart from a lost one.
  const std::optional<AmpState> first = c.State("watch");
  if (!first) return c.LastExit();
  std::string instance = first->instance();
  std::uint64_t revision = first->revision();
  // Called once, before the loop tests Interrupted().
  WatchInterrupt();
  std::cerr << "kelpctl: watching " << server << "; Ctrl+C stops" << std::endl;
  bool lost = false;
  // Each pass of the loop is one Watch stream; a stream that ends without Ctrl+C leads to a
  // reconnect.
  while (!Interrupted()) {
    WatchRequest req;
    for (Event::Kind k : *kinds) req.add_kinds(k);
    // After a lost connection the watch resumes where it stopped; a restarted server
    // answers with "resync".
    req.set_instance(instance);
    req.set_after_revision(revision);
    grpc::ClientContext ctx;
    ctx.set_wait_for_ready(true);  // a restarting server is waited for
    c.PrepareStream(ctx);
    // Declared after ctx, so it is destroyed first and its thread stops before ctx goes away.
    CancelOnInterrupt cancel(ctx);
    auto reader = c.MonitorStub().Watch(&ctx, req);
    Event ev;
    while (reader->Read(&ev)) {
      // The "again" line is printed only for the first event after a loss.
      if (lost) std::cerr << "kelpctl: watching " << server << " again" << std::endl;
      lost = false;
      // Updated on each event, so a reconnect resumes after the last event printed.
      instance = ev.instance();
      revision = ev.revision();
      if (json)
        std::cout << ProtoJson(ev).dump() << std::endl;
      else
        std::cout << fmt::format("{} #{} {} by {}: {}", TimeText(ev.time_ms()), ev.revision(),
                                 KindName(ev.kind()), ev.cause(), EventText(ev))
                  << std::endl;
    }
    const grpc::Status st = reader->Finish();
    if (Interrupted()) break;
    // A server without the Watch method is reported once, not retried.
    if (st.error_code() == grpc::StatusCode::UNIMPLEMENTED) return c.Report("watch", st);
    // The loss message is printed once per outage, not on every retry.
    if (!lost)
      std::cerr << "kelpctl: lost the server at " << server << " (" << st.error_message()
                << "); reconnecting" << std::endl;
    lost = true;
    // A 200 ms pause between reconnect attempts keeps the retry loop from spinning.
    std::this_thread::sleep_for(200ms);
  }
  return kExitOk;
}

}  // namespace kelp::kelpctl
