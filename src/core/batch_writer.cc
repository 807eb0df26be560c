#include "core/batch_writer.h"

#include "core/thread_name.h"
#include "core/thread_start.h"

namespace kelp {
namespace {

// A buffer that grew beyond this for one burst is given back once the burst is out.
constexpr std::size_t kKeepCapacity = 1 << 20;

}  // namespace

BatchWriter::BatchWriter(Sink sink, std::chrono::microseconds linger, const char* threadName)
    : sink_(std::move(sink)), linger_(linger) {
  if (!StartThread(thread_, [this, threadName] {
        NameThisThread(threadName);
        run();
      })) {
    std::lock_guard lk(mu_);
    direct_ = true;
  }
}

BatchWriter::~BatchWriter() { Stop(); }

void BatchWriter::Write(std::string_view text) {
  std::unique_lock lk(mu_);
  if (direct_) {
    lk.unlock();
    std::lock_guard out(outMu_);
    sink_(text);
    return;
  }
  const bool wake = sleeping_ && pending_.empty();
  pending_.append(text);
  lk.unlock();
  if (wake) ready_.notify_one();
}

void BatchWriter::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    sleeping_ = true;
    ready_.wait(lk, [&] { return !pending_.empty() || stopping_; });
    sleeping_ = false;
    if (pending_.empty()) return;  // stopping, and everything is out
    // Writes meanwhile find the thread awake and append without waking it.
    if (linger_.count() > 0) ready_.wait_for(lk, linger_, [&] { return stopping_; });
    lk.unlock();
    drain();
    lk.lock();
  }
}

void BatchWriter::drain() {
  std::lock_guard out(outMu_);
  handOver(std::unique_lock(mu_));
}

void BatchWriter::handOver(std::unique_lock<std::mutex> lk) {
  batch_.swap(pending_);
  lk.unlock();
  if (batch_.empty()) return;
  sink_(batch_);
  if (batch_.capacity() > kKeepCapacity)
    batch_ = std::string();
  else
    batch_.clear();
}

void BatchWriter::Flush() { drain(); }

void BatchWriter::FlushUnlessStuck(std::chrono::milliseconds patience) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  if (!outMu_.try_lock_until(giveUp)) return;
  std::lock_guard out(outMu_, std::adopt_lock);
  std::unique_lock lk(mu_, std::defer_lock);
  while (!lk.try_lock()) {
    if (std::chrono::steady_clock::now() >= giveUp) return;
    std::this_thread::yield();
  }
  handOver(std::move(lk));
}

void BatchWriter::Stop() {
  {
    std::lock_guard lk(mu_);
    if (direct_) return;
    stopping_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
  // Text written after the thread ended leaves now, before any later direct write.
  std::lock_guard out(outMu_);
  std::unique_lock lk(mu_);
  direct_ = true;
  handOver(std::move(lk));
}

}  // namespace kelp
