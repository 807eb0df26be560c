#include "core/batch_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_start.h"

namespace kelp {
namespace {

// A sink that records each call; it can be held shut to make a backlog build up.
class RecordingSink {
 public:
  BatchWriter::Sink Fn() {
    return [this](std::string_view text) {
      std::unique_lock lk(mu_);
      ++entered_;
      called_.notify_all();
      open_.wait(lk, [&] { return !held_; });
      calls_.emplace_back(text);
      called_.notify_all();
    };
  }
  void Hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lk(mu_);
      held_ = false;
    }
    open_.notify_all();
  }
  // Waits until the sink has been entered `n` times in all.
  bool WaitEntered(std::size_t n) {
    std::unique_lock lk(mu_);
    return called_.wait_for(lk, std::chrono::seconds(30), [&] { return entered_ >= n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::string All() {
    std::string all;
    for (const auto& c : Calls()) all += c;
    return all;
  }

 private:
  std::mutex mu_;
  std::condition_variable open_, called_;
  bool held_ = false;
  std::size_t entered_ = 0;
  std::vector<std::string> calls_;
};

// Many writers, each numbering its lines: every line arrives whole, none is lost, and each
// writer's lines keep their order.
TEST(BatchWriter, ConcurrentWritesArriveWholeAndInOrder) {
  RecordingSink sink;
  constexpr int kThreads = 4, kLines = 2000;
  {
    BatchWriter w(sink.Fn());
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&w, t] {
        for (int i = 0; i < kLines; ++i) w.Write(fmt::format("{}:{}\n", t, i));
      });
    ts.clear();
    w.Flush();
    const std::string all = sink.All();
    std::vector<int> next(kThreads, 0);
    std::size_t pos = 0;
    while (pos < all.size()) {
      const auto nl = all.find('\n', pos);
      ASSERT_NE(nl, std::string::npos);
      const std::string line = all.substr(pos, nl - pos);
      const auto colon = line.find(':');
      ASSERT_NE(colon, std::string::npos) << line;
      const int t = std::stoi(line.substr(0, colon));
      EXPECT_EQ(std::stoi(line.substr(colon + 1)), next[t]) << "writer " << t;
      ++next[t];
      pos = nl + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
  }
}

// While the sink is busy, later writes gather into one batch: one sink call for many
// writes, and the batch follows the text that was being written.
TEST(BatchWriter, BacklogLeavesInOneBatch) {
  RecordingSink sink;
  BatchWriter w(sink.Fn());
  sink.Hold();
  w.Write("first ");
  ASSERT_TRUE(sink.WaitEntered(1));  // the writer thread waits inside the sink with "first "
  for (int i = 0; i < 100; ++i) w.Write("x");
  sink.Release();
  w.Flush();
  const auto calls = sink.Calls();
  EXPECT_EQ(sink.All(), "first " + std::string(100, 'x'));
  EXPECT_EQ(calls.size(), 2u);  // "first ", then the whole backlog
}

// Flush returns only after the sink has taken everything written before it, also when the
// writer thread is busy with an earlier batch.
TEST(BatchWriter, FlushWaitsForEarlierText) {
  RecordingSink sink;
  BatchWriter w(sink.Fn());
  sink.Hold();
  w.Write("a");
  w.Write("b");
  auto flushed = std::async(std::launch::async, [&] { w.Flush(); });
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  sink.Release();
  flushed.get();
  EXPECT_EQ(sink.All(), "ab");
}

// Stop writes out what is pending; later writes go to the sink at once, after it.
TEST(BatchWriter, StopFlushesThenWritesDirectly) {
  RecordingSink sink;
  BatchWriter w(sink.Fn());
  w.Write("before ");
  w.Stop();
  EXPECT_EQ(sink.All(), "before ");
  w.Write("after");
  EXPECT_EQ(sink.All(), "before after");
  w.Stop();  // idempotent
  EXPECT_EQ(sink.All(), "before after");
}

// The destructor stops the writer: nothing written is lost.
TEST(BatchWriter, DestructionWritesEverything) {
  RecordingSink sink;
  {
    BatchWriter w(sink.Fn());
    for (int i = 0; i < 1000; ++i) w.Write("y");
  }
  EXPECT_EQ(sink.All(), std::string(1000, 'y'));
}

// A writer that lingers gathers the writes of its linger into one batch; Stop cuts the
// linger short and writes the batch out.
TEST(BatchWriter, LingerGathersABurstAndStopEndsIt) {
  RecordingSink sink;
  BatchWriter w(sink.Fn(), std::chrono::hours(1));
  for (int i = 0; i < 50; ++i) w.Write("z");
  w.Stop();  // would wait an hour if the linger held it
  EXPECT_EQ(sink.Calls(), std::vector<std::string>{std::string(50, 'z')});
}

// A flush that finds the sink held by a stuck thread gives up instead of hanging.
TEST(BatchWriter, FlushUnlessStuckGivesUp) {
  RecordingSink sink;
  BatchWriter w(sink.Fn());
  sink.Hold();
  w.Write("stuck");
  ASSERT_TRUE(sink.WaitEntered(1));
  w.FlushUnlessStuck(std::chrono::milliseconds(20));  // returns although the sink is held
  w.Write(" more");
  sink.Release();
  w.Flush();
  EXPECT_EQ(sink.All(), "stuck more");
}

// Without a writer thread, text goes to the sink at once.
TEST(BatchWriter, WritesDirectlyWhenNoThreadCanStart) {
  RecordingSink sink;
  FailNextThreadStarts(1);
  BatchWriter w(sink.Fn());
  w.Write("now");
  EXPECT_EQ(sink.All(), "now");
}

}  // namespace
}  // namespace kelp
