#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/amp_state.h"
#include "state/event.h"
#include "state/state_sink.h"

namespace kelp::state {

// How much the hub keeps: the recent events for resuming watchers, and each watcher's
// backlog before it is dropped and marked for resync.
struct HubLimits {
  std::size_t ring = 4096;
  std::size_t queue = 1024;
};

// What a watcher asks for. `kindMask` has bit k for EventKind k; 0 takes every kind.
// With `instance` set, the watch resumes after `afterRevision` of that instance.
struct WatchFilter {
  std::uint32_t kindMask = 0;
  std::string instance;
  std::uint64_t afterRevision = 0;
};

class StateHub;

// One watcher: a bounded queue of events the hub fills and the watcher's writer drains.
// Created by StateHub::Watch; thread-safe (the hub's lock guards it).
class Watcher {
 public:
  // The next event to deliver; nullptr when there is none, and then the next event
  // published calls the watcher's wake function once.
  EventPtr Next();
  // Events queued behind the next one (a resync counts as one).
  std::size_t Pending() const;

 private:
  friend class StateHub;
  Watcher(StateHub& hub, std::uint32_t mask, std::size_t capacity, std::function<void()> wake);
  bool wants(EventKind k) const { return mask_ == 0 || (mask_ >> static_cast<int>(k) & 1u); }
  // Queues `ev`; a full queue is emptied and marked for resync. True when the watcher
  // waits for a wake.
  bool push(const EventPtr& ev);

  StateHub& hub_;
  const std::uint32_t mask_;
  const std::function<void()> wake_;
  // guarded by hub_.mu_:
  std::vector<EventPtr> queue_;
  std::size_t head_ = 0, count_ = 0;
  bool resync_ = false;
  bool armed_ = true;
};

// The in-process event hub: holds the live state, applies every published change to it,
// stamps the change with the next revision and hands it to the watchers and to the ring
// of recent events. Publishing never waits for a watcher and costs the same whether a
// watcher reads or not; a watcher's wake function runs on the publishing thread, after
// the hub's lock is released, and must not block. Owned by the process's start-up;
// thread-safe.
class StateHub final : public StateSink {
 public:
  explicit StateHub(std::string serverVersion, HubLimits limits = {});

  void Publish(Change change) override;

  struct Snapshot {
    std::string instance;
    std::uint64_t revision = 0;
    AmpState state;
  };
  Snapshot GetState() const;
  const std::string& Instance() const { return instance_; }

  // Registers a watcher. A resume the ring cannot serve (another instance, a revision
  // it no longer holds, more than the queue takes) starts with a resync event.
  std::shared_ptr<Watcher> Watch(const WatchFilter& filter, std::function<void()> wake);
  void Unwatch(const std::shared_ptr<Watcher>& w);
  std::size_t WatcherCount() const;

 private:
  friend class Watcher;
  void fillValues(Event& ev, const Change& c) const;

  const std::string instance_;
  const HubLimits limits_;
  mutable std::mutex mu_;
  AmpState state_;                                  // guarded by mu_
  std::uint64_t revision_ = 0;                      // guarded by mu_
  std::vector<EventPtr> ring_;                      // guarded by mu_; revision r at r % size
  std::vector<std::shared_ptr<Watcher>> watchers_;  // guarded by mu_
};

// Unix time in milliseconds.
std::int64_t NowMs();

}  // namespace kelp::state
