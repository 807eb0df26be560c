/*
 * Runs a thread that keeps the amplifier link open. Hub events for link open, link close, update
 * state and resync are mirrored into the armed, open and updating flags. Whenever the link is
 * armed, closed and not updating, the thread searches with AutoConnect. Failed searches wait a
 * back-off that doubles up to timing_.max, and any open resets it. Watch callbacks only set
 * eventsWaiting_ under mu_ and notify; after Start, only the thread reads events and changes the
 * flags.
 */
#include "app/keep_link.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/thread_name.h"
#include "core/thread_start.h"
#include "state/changes.h"

namespace kelp::app {
namespace {

using state::EventKind;

// Each event kind becomes one bit of the watch mask, so kind values must stay below 32 for the
// shift.
constexpr std::uint32_t Bit(EventKind k) { return 1u << static_cast<int>(k); }

// The update job runs from its connect step to its switch back to the application.
bool UpdateRuns(int updateState) { return updateState >= 1 && updateState <= 6; }

}  // namespace

KeepLink::KeepLink(link::AmpInterfaceTemplate& amp, state::StateHub& hub, KeepLinkTiming timing)
    : amp_(amp), hub_(hub), timing_(timing), backoff_(timing.first) {}

KeepLink::~KeepLink() { Stop(); }

Result<void> KeepLink::Start() {
  // A second Start while the thread runs does nothing.
  if (thread_.joinable()) return Ok();
  state::WatchFilter filter;
  filter.kindMask =
      Bit(EventKind::kLinkOpened) | Bit(EventKind::kLinkClosed) | Bit(EventKind::kUpdateState);
  // The callback only flags and wakes; the events themselves are read in takeEvents.
  watcher_ = hub_.Watch(filter, [this] {
    {
      std::lock_guard lk(mu_);
      eventsWaiting_ = true;
    }
    woken_.notify_one();
  });
  // The flags are seeded from the current state, so a link already open or an update already
  // running is not searched over.
  const auto snap = hub_.GetState();
  open_ = snap.state.link.open;
  updating_ = UpdateRuns(snap.state.update.state);
  return StartThread(thread_, [this](std::stop_token st) { run(st); });
}

void KeepLink::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  // Unwatching after the join means takeEvents never runs on a reset watcher.
  if (watcher_) hub_.Unwatch(watcher_);
  watcher_.reset();
}

// The flag is cleared before draining, so an event arriving mid-drain sets it again and the next
// wait returns at once.
void KeepLink::takeEvents() {
  {
    std::lock_guard lk(mu_);
    eventsWaiting_ = false;
  }
  while (state::EventPtr ev = watcher_->Next()) {
    switch (ev->kind) {
      // A resync rereads the whole state instead of relying on the events.
      case EventKind::kResync: {
        const auto snap = hub_.GetState();
        open_ = snap.state.link.open;
        updating_ = UpdateRuns(snap.state.update.state);
        break;
      }
      case EventKind::kLinkOpened:
        open_ = true;
        // Any open, whether from a search or a client, re-arms the link and resets the back-off to
        // timing_.first.
        if (!armed_) report("armed", "armed again: the link is open");
        armed_ = true;
        backoff_ = timing_.first;
        break;
      case EventKind::kLinkClosed:
        open_ = false;
        // Only a close caused by SerialClose disarms; any other close leaves armed_ set, so the
        // thread searches again.
        if (ev->field == "SerialClose") {
          armed_ = false;
          report("disarmed", "disarmed by SerialClose until the link opens again");
        }
        break;
      case EventKind::kUpdateState:
        // Update states 1 to 6 pause searching: state 3 sets updating_, and state 7 clears it.
        updating_ = UpdateRuns(std::get<state::UpdateJob>(ev->values).state);
        break;
      default:
        break;
    }
  }
}

void KeepLink::report(const std::string& keepState, const std::string& outcome) {
  console::Line("keep-link: " + outcome);
  // Each report is both a console line and a LinkSearch event carrying the current armed_ flag.
  hub_.Publish(state::LinkSearch(armed_, keepState, outcome));
}

void KeepLink::search() {
  report("searching", "searching for the amplifier");
  // A failed search leaves backoff_ unchanged here; run reads it for the wait and then doubles it.
  if (auto r = amp_.AutoConnect(); r) {
    open_ = true;
    backoff_ = timing_.first;
    report("open", "the amplifier answered on " + amp_.CachePort());
    return;
  }
  report("waiting", fmt::format("no amplifier found; next search in {} ms", backoff_.count()));
}

void KeepLink::run(std::stop_token stop) {
  NameThisThread("keep-link");
  const state::CauseScope cause("keep-link");
  for (;;) {
    takeEvents();
    if (stop.stop_requested()) return;
    std::unique_lock lk(mu_);
    if (armed_ && !open_ && !updating_) {
      lk.unlock();
      search();
      takeEvents();
      // Draining right after the search catches a SerialClose or update that arrived meanwhile. A
      // link now open skips the wait.
      if (open_) continue;
      // Waits out the back-off; events meanwhile (a SerialClose, an update) are taken
      // before the next search.
      lk.lock();
      const auto wait = backoff_;
      // With the default timing the waits run 1, 2, 4, 8, 16, 30, 30 s.
      backoff_ = std::min(backoff_ * 2, timing_.max);
      // The predicate is never true, so notifications do not shorten the wait. It ends on time-out
      // or stop, both returning false, and stop_requested tells them apart.
      if (!woken_.wait_for(lk, stop, wait, [] { return false; }) && stop.stop_requested()) return;
      continue;
    }
    // This returns false only when stop is requested before events are flagged.
    if (!woken_.wait(lk, stop, [this] { return eventsWaiting_; })) return;
  }
}

}  // namespace kelp::app
