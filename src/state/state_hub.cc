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

Watcher::Watcher(StateHub& hub, std::uint32_t mask, std::size_t capacity,
                 std::function<void()> wake)
    : hub_(hub), mask_(mask), wake_(std::move(wake)), queue_(std::max<std::size_t>(capacity, 1)) {}

bool Watcher::push(const EventPtr& ev) {
  if (count_ == queue_.size()) {
    // A watcher that does not keep up loses its backlog, never holds up the publisher.
    for (auto& slot : queue_) slot.reset();
    head_ = count_ = 0;
    resync_ = true;
  }
  queue_[(head_ + count_++) % queue_.size()] = ev;
  return std::exchange(armed_, false);
}

EventPtr Watcher::Next() {
  std::lock_guard lk(hub_.mu_);
  if (resync_) {
    resync_ = false;
    return ResyncEvent(hub_.revision_);
  }
  if (count_ == 0) {
    armed_ = true;
    return nullptr;
  }
  EventPtr ev = std::move(queue_[head_]);
  head_ = (head_ + 1) % queue_.size();
  --count_;
  return ev;
}

std::size_t Watcher::Pending() const {
  std::lock_guard lk(hub_.mu_);
  return count_ + (resync_ ? 1 : 0);
}

StateHub::StateHub(std::string serverVersion, HubLimits limits)
    : instance_(NewInstance()), limits_(limits), ring_(std::max<std::size_t>(limits.ring, 1)) {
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
    EventPtr shared = std::move(ev);
    ring_[revision_ % ring_.size()] = shared;
    for (const auto& w : watchers_) {
      if (w->wants(shared->kind) && w->push(shared)) toWake.push_back(w);
    }
  }
  for (const auto& w : toWake) w->wake_();
  toWake.clear();
}

StateHub::Snapshot StateHub::GetState() const {
  std::lock_guard lk(mu_);
  return Snapshot{instance_, revision_, state_};
}

std::shared_ptr<Watcher> StateHub::Watch(const WatchFilter& filter, std::function<void()> wake) {
  std::shared_ptr<Watcher> w(new Watcher(*this, filter.kindMask, limits_.queue, std::move(wake)));
  std::lock_guard lk(mu_);
  if (!filter.instance.empty()) {
    const std::uint64_t held = std::min<std::uint64_t>(revision_, ring_.size());
    const std::uint64_t oldest = revision_ - held + 1;  // the oldest revision the ring holds
    if (filter.instance != instance_ || filter.afterRevision > revision_ ||
        filter.afterRevision + 1 < oldest) {
      w->resync_ = true;
    } else {
      std::vector<EventPtr> missed;
      for (std::uint64_t r = filter.afterRevision + 1; r <= revision_; ++r) {
        const EventPtr& ev = ring_[r % ring_.size()];
        if (w->wants(ev->kind)) missed.push_back(ev);
      }
      if (missed.size() > w->queue_.size())
        w->resync_ = true;
      else
        for (const auto& ev : missed) w->push(ev);
    }
  }
  watchers_.push_back(w);
  return w;
}

void StateHub::Unwatch(const std::shared_ptr<Watcher>& w) {
  std::lock_guard lk(mu_);
  std::erase(watchers_, w);
}

std::size_t StateHub::WatcherCount() const {
  std::lock_guard lk(mu_);
  return watchers_.size();
}

}  // namespace kelp::state
