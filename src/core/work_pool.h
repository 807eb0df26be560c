#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelp {

// Worker threads that run posted jobs, in the order they were posted, for work that may
// block and must not hold the posting thread. Starts `threads` workers and adds one, up
// to `maxThreads`, whenever a job finds every worker busy, so a job waits behind others
// only when that many block at once; workers then stay for later jobs (an idle worker
// sleeps without waking). Owned by one object; thread-safe. Stop (the destructor too)
// lets the workers finish the jobs already posted, then joins them. With no worker (none
// could be created, or after Stop) a job runs at once on the posting thread, so every
// posted job runs.
class WorkPool {
 public:
  // `threadName`: the workers' name (NameThisThread).
  WorkPool(int threads, int maxThreads, const char* threadName = "worker");
  ~WorkPool();  // Stop()
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void Post(std::function<void()> job);
  void Stop();  // idempotent
  int Workers();

 private:
  void work();
  bool addWorkerLocked();  // mu_ held

  const int maxThreads_;
  const char* const threadName_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  int idle_ = 0;                            // guarded by mu_; workers waiting for a job
  bool stopping_ = false;                   // guarded by mu_
  std::vector<std::jthread> workers_;       // guarded by mu_; fixed once stopping_
};

}  // namespace kelp
