#include "core/work_pool.h"

#include "core/thread_name.h"
#include "core/thread_start.h"

namespace kelp {

WorkPool::WorkPool(int threads, int maxThreads, const char* threadName)
    : maxThreads_(maxThreads), threadName_(threadName) {
  std::lock_guard lk(mu_);
  for (int i = 0; i < threads && addWorkerLocked(); ++i) {
  }
}

WorkPool::~WorkPool() { Stop(); }

bool WorkPool::addWorkerLocked() {
  if (static_cast<int>(workers_.size()) >= maxThreads_) return false;
  std::jthread t;
  if (!StartThread(t, [this] {
        NameThisThread(threadName_);
        work();
      }))
    return false;
  workers_.push_back(std::move(t));
  return true;
}

int WorkPool::Workers() {
  std::lock_guard lk(mu_);
  return static_cast<int>(workers_.size());
}

void WorkPool::Post(std::function<void()> job) {
  std::unique_lock lk(mu_);
  if (stopping_ || workers_.empty()) {
    lk.unlock();
    job();
    return;
  }
  jobs_.push_back(std::move(job));
  // More jobs waiting than workers to take them: one more worker, if the cap allows.
  if (jobs_.size() > static_cast<std::size_t>(idle_) && addWorkerLocked()) return;
  const bool wake = idle_ > 0;
  lk.unlock();
  if (wake) ready_.notify_one();
}

void WorkPool::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    ready_.wait(lk, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing is left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    job();
    lk.lock();
  }
}

void WorkPool::Stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  // No worker is added once stopping_ is set, so the list stays as it is.
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

}  // namespace kelp
