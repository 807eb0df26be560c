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

// How much the hub keeps: the recent events, from which every watcher reads and from
// which a resuming watcher catches up, and how far a watcher may fall behind the newest
// event before it is marked for resync (at most the ring).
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

// One watcher: a cursor into the hub's ring of recent events, so the events it has not
// read yet form its queue, bounded by HubLimits::queue. Publishing costs nothing per
// watcher but the wake of one that waits. Created by StateHub::Watch; thread-safe (the
// hub's lock guards it).
class Watcher : public std::enable_shared_from_this<Watcher> {
 public:
  // The next event to deliver; nullptr when there is none, and then the next event
  // it wants calls the watcher's wake function once.
  EventPtr Next();
  // Events published after the next one (a resync counts as one).
  std::size_t Pending() const;

 private:
  friend class StateHub;
  Watcher(StateHub& hub, std::uint32_t mask, std::function<void()> wake);
  bool wants(EventKind k) const { return mask_ == 0 || (mask_ >> static_cast<int>(k) & 1u); }

  StateHub& hub_;
  const std::uint32_t mask_;
  const std::function<void()> wake_;
  // guarded by hub_.mu_:
  std::uint64_t next_ = 0;  // the revision it reads next
  bool resync_ = false;
  bool waiting_ = false;  // in hub_.waiting_
};

// The in-process event hub: holds the live state, applies every published change to it,
// stamps the change with the next revision and puts it in the ring of recent events,
// where the watchers read it. Publishing never waits for a watcher and costs the same
// however many watchers there are and whether they read or not; the wake function of a
// watcher that waits runs on the publishing thread, after the hub's lock is released,
// and must not block. Owned by the process's start-up; thread-safe.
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
  AmpState state_;              // guarded by mu_
  std::uint64_t revision_ = 0;  // guarded by mu_
  // Whether watcher `w`, reading `next` next, has fallen too far behind: the ring no
  // longer holds `next`, or more events it wants wait than it may hold. Requires mu_.
  bool behind(const Watcher& w, std::uint64_t next) const;

  std::vector<EventPtr> ring_;                      // guarded by mu_; revision r at r % size
  std::vector<std::shared_ptr<Watcher>> watchers_;  // guarded by mu_
  std::vector<std::shared_ptr<Watcher>> waiting_;   // guarded by mu_; read all, to be woken
};

// Unix time in milliseconds.
std::int64_t NowMs();

}  // namespace kelp::state
