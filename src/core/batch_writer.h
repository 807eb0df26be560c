#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelp {

// Takes text from any thread and hands it to a sink on a writer thread of its own, as many
// pieces per sink call as arrived meanwhile, in the order they were written. A write costs
// one short lock and an append; the writer thread is woken only when it sleeps and the
// first piece of a burst arrives (and lingers a moment for more, if asked to). Without a writer
// thread (it could not be created, or after Stop) text goes to the sink at once on the writing
// thread, still in order. Thread-safe. The sink is called by one thread at a time.
class BatchWriter {
 public:
  using Sink = std::function<void(std::string_view)>;

  // `linger`: once woken by a write, the writer thread waits that long for more before it
  // takes the batch, so a steady stream of writes wakes it once per `linger`, not per write.
  // `threadName`: the writer thread's name (NameThisThread).
  explicit BatchWriter(Sink sink, std::chrono::microseconds linger = {},
                       const char* threadName = "batch-writer");
  ~BatchWriter();  // Stop()
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  void Write(std::string_view text);
  // Returns once everything written before the call has been through the sink.
  void Flush();
  // Flush for paths that may find a lock held by a thread that will never release it (a
  // crash handler, std::terminate): gives up after about `patience`.
  void FlushUnlessStuck(std::chrono::milliseconds patience);
  // Flushes and ends the writer thread; later writes go to the sink at once. Idempotent.
  void Stop();

 private:
  void run();
  void drain();  // hands what is pending to the sink; takes outMu_, then mu_
  // Takes what is pending into batch_, lets go of mu_ and hands the batch to the sink.
  // outMu_ is held by the caller, `lk` holds mu_.
  void handOver(std::unique_lock<std::mutex> lk);

  const Sink sink_;
  const std::chrono::microseconds linger_;
  // Held while a batch is taken and handed to the sink, so batches leave in order; taken
  // before mu_.
  std::timed_mutex outMu_;
  std::string batch_;  // guarded by outMu_; the piece being handed to the sink
  std::mutex mu_;
  std::condition_variable ready_;
  std::string pending_;    // guarded by mu_
  bool sleeping_ = false;  // guarded by mu_; the writer thread waits on ready_
  bool stopping_ = false;  // guarded by mu_; the writer thread is to end
  bool direct_ = false;    // guarded by mu_; no writer thread: write at once
  std::jthread thread_;
};

}  // namespace kelp
