#include "state/state_hub.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

namespace kelp::state {
namespace {

thread_local std::string currentCause = "server";

std::string NewInstance() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<std::uint64_t>(NowMs()));
  return fmt::format("{:016x}", gen());
}

EventPtr ResyncEvent(std::uint64_t revision) {
  auto ev = std::make_shared<Event>();
  ev->revision = revision;
  ev->timeMs = NowMs();
  ev->kind = EventKind::kResync;
  ev->cause = "server";
  return ev;
}

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

CauseScope::CauseScope(std::string cause)
    : previous_(std::exchange(currentCause, std::move(cause))) {}

CauseScope::~CauseScope() { currentCause = std::move(previous_); }

const std::string& CauseScope::Current() { return currentCause; }

Watcher::Watcher(StateHub& hub, std::uint32_t mask, std::function<void()> wake)
    : hub_(hub), mask_(mask), wake_(std::move(wake)) {}

EventPtr Watcher::Next() {
  std::lock_guard lk(hub_.mu_);
  if (resync_ || hub_.behind(*this, next_)) {
    // A watcher that did not keep up skips its backlog; the state it reads now has it.
    resync_ = false;
    next_ = hub_.revision_ + 1;
    return ResyncEvent(hub_.revision_);
  }
  while (next_ <= hub_.revision_) {
    const EventPtr& ev = hub_.ring_[next_++ % hub_.ring_.size()];
    if (wants(ev->kind)) return ev;
  }
  if (!waiting_) {
    waiting_ = true;
    hub_.waiting_.push_back(shared_from_this());
  }
  return nullptr;
}

std::size_t Watcher::Pending() const {
  std::lock_guard lk(hub_.mu_);
  if (resync_ || hub_.behind(*this, next_)) return 1;
  return static_cast<std::size_t>(hub_.revision_ + 1 - next_);
}

StateHub::StateHub(std::string serverVersion, HubLimits limits)
    : instance_(NewInstance()),
      limits_{std::max<std::size_t>(limits.ring, 1),
              std::clamp<std::size_t>(limits.queue, 1, std::max<std::size_t>(limits.ring, 1))},
      ring_(limits_.ring) {
  state_.serverVersion = std::move(serverVersion);
  state_.startTimeMs = NowMs();
}

void StateHub::fillValues(Event& ev, const Change& c) const {
  switch (c.part) {
    case Part::kNone:
      break;
    case Part::kLink:
      ev.values = state_.link;
      break;
    case Part::kChannel:
      ev.values = state_.channels[static_cast<std::size_t>(c.channel)];
      break;
    case Part::kPreset:
      ev.values = state_.presets[static_cast<std::size_t>(c.slot - kPresetFirst)];
      break;
    case Part::kUpdate:
      ev.values = state_.update;
      break;
    case Part::kClipper:
      ev.values = state_.clipper;
      break;
    case Part::kDevice:
      ev.values = state_.device;
      break;
    case Part::kAllChannels:
      ev.values = state_.channels;
      break;
  }
}

void StateHub::Publish(Change change) {
  // A change naming a part the state does not have (the main gain, a channel or slot out
  // of range) is not part of the live state.
  if (change.part == Part::kChannel && (change.channel < 0 || change.channel >= kChannels)) return;
  if (change.part == Part::kPreset &&
      (change.slot < kPresetFirst || change.slot >= kPresetFirst + kPresetSlots))
    return;

  auto ev = std::make_shared<Event>();
  ev->timeMs = NowMs();
  ev->kind = change.kind;
  ev->cause = CauseScope::Current();
  ev->field = std::move(change.field);
  ev->slot = change.slot;

  // The watchers to wake; kept per thread so a publish allocates nothing for them.
  thread_local std::vector<std::shared_ptr<Watcher>> toWake;
  {
    std::lock_guard lk(mu_);
    if (change.apply) change.apply(state_);
    ev->revision = ++revision_;
    fillValues(*ev, change);
    const EventKind kind = ev->kind;
    ring_[revision_ % ring_.size()] = std::move(ev);
    // Only watchers that have read everything and wait are touched: those that want the
    // event are woken, the others pass it by and wait on.
    for (auto& w : waiting_) {
      if (w->wants(kind)) {
        w->waiting_ = false;
        toWake.push_back(std::move(w));
      } else {
        w->next_ = revision_ + 1;
      }
    }
    std::erase(waiting_, nullptr);
  }
  for (const auto& w : toWake) w->wake_();
  toWake.clear();
}

bool StateHub::behind(const Watcher& w, std::uint64_t next) const {
  if (revision_ < next) return false;
  const std::uint64_t backlog = revision_ - next + 1;
  if (backlog > ring_.size()) return true;
  if (backlog <= limits_.queue) return false;
  if (w.mask_ == 0) return true;
  // A watcher of a few kinds counts only those: rare, as it reads all whenever woken.
  std::size_t wanted = 0;
  for (std::uint64_t r = next; r <= revision_; ++r)
    if (w.wants(ring_[r % ring_.size()]->kind) && ++wanted > limits_.queue) return true;
  return false;
}

StateHub::Snapshot StateHub::GetState() const {
  std::lock_guard lk(mu_);
  return Snapshot{instance_, revision_, state_};
}

std::shared_ptr<Watcher> StateHub::Watch(const WatchFilter& filter, std::function<void()> wake) {
  std::shared_ptr<Watcher> w(new Watcher(*this, filter.kindMask, std::move(wake)));
  std::lock_guard lk(mu_);
  w->next_ = revision_ + 1;
  if (!filter.instance.empty()) {
    // A resume the ring cannot serve, or one further back than a watcher may fall behind.
    if (filter.instance != instance_ || filter.afterRevision > revision_ ||
        behind(*w, filter.afterRevision + 1))
      w->resync_ = true;
    else
      w->next_ = filter.afterRevision + 1;
  }
  // A watcher with nothing to read waits from the start; one with a backlog or a resync
  // is read by its owner first.
  if (!w->resync_ && w->next_ > revision_) {
    w->waiting_ = true;
    waiting_.push_back(w);
  }
  watchers_.push_back(w);
  return w;
}

void StateHub::Unwatch(const std::shared_ptr<Watcher>& w) {
  std::lock_guard lk(mu_);
  std::erase(watchers_, w);
  std::erase(waiting_, w);
}

std::size_t StateHub::WatcherCount() const {
  std::lock_guard lk(mu_);
  return watchers_.size();
}

}  // namespace kelp::state
