#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "link/amp_interface.h"
#include "state/state_hub.h"

namespace kelp::app {

// The waits between searches: the first after a failed search, doubled after each
// further one up to the last.
struct KeepLinkTiming {
  std::chrono::milliseconds first = std::chrono::seconds(1);
  std::chrono::milliseconds max = std::chrono::seconds(30);
};

// Keeps the amplifier link open (KELP_AMP_KEEP_LINK=1): opens it in the background as
// SerialOpen would, and after the link closes searches again (the last port first) with
// back-off until the amplifier answers. A client's SerialClose disarms it until the link
// opens again; it pauses while a firmware update job runs (the job reconnects by itself).
// It learns all of that from the live state's events. Every attempt and its outcome is
// one console line and a "link_search" event.
//
//   armed, link closed, no update --search--> found: link open (waits for a close)
//                                        \--> not found: wait back-off, search again
//   SerialClose: disarmed  --link opens (SerialOpen)--> armed
//
// Owned by start-up; Start launches its thread, Stop (idempotent, also the destructor)
// ends it. The link and the hub must outlive it.
class KeepLink {
 public:
  KeepLink(link::AmpInterfaceTemplate& amp, state::StateHub& hub, KeepLinkTiming timing = {});
  ~KeepLink();
  KeepLink(const KeepLink&) = delete;
  KeepLink& operator=(const KeepLink&) = delete;

  Result<void> Start();
  void Stop();

 private:
  void run(std::stop_token stop);
  // Takes the events that arrived; true when one may change what to do.
  void takeEvents();
  void search();
  void report(const std::string& keepState, const std::string& outcome);

  link::AmpInterfaceTemplate& amp_;
  state::StateHub& hub_;
  const KeepLinkTiming timing_;
  std::shared_ptr<state::Watcher> watcher_;
  std::mutex mu_;
  std::condition_variable_any woken_;
  bool eventsWaiting_ = false;  // guarded by mu_
  // The thread's own view, from the events:
  bool armed_ = true, open_ = false, updating_ = false;
  std::chrono::milliseconds backoff_;
  std::jthread thread_;
};

}  // namespace kelp::app
