#pragma once

#include <functional>
#include <string>

#include "state/event.h"

namespace kelp::state {

// A change as its publisher describes it: the kind, the part it touches and how it
// changes the state. See changes.h for the changes the server makes.
struct Change {
  EventKind kind = EventKind::kResync;
  Part part = Part::kNone;
  int channel = -1;  // for Part::kChannel
  int slot = -1;     // biquad slot or preset number
  std::string field;
  std::function<void(AmpState&)> apply;
};

// Where the code that makes a change reports it. The link, the tuning cache and the
// command channel hold one without knowing who listens. Implementations are thread-safe
// and never block on a listener.
class StateSink {
 public:
  virtual ~StateSink() = default;
  virtual void Publish(Change change) = 0;
};

// A sink that drops every change: the default of publishers nobody listens to.
class NoStateSink final : public StateSink {
 public:
  void Publish(Change) override {}
  static NoStateSink& Instance() {
    static NoStateSink sink;
    return sink;
  }
};

// Names who causes the changes the current thread publishes while it lives (a gRPC peer,
// "watchdog", "update job"); scopes nest. Without one the cause is "server".
class CauseScope {
 public:
  explicit CauseScope(std::string cause);
  ~CauseScope();
  CauseScope(const CauseScope&) = delete;
  CauseScope& operator=(const CauseScope&) = delete;

  static const std::string& Current();

 private:
  std::string previous_;
};

}  // namespace kelp::state
