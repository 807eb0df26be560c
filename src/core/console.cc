#include "core/console.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#include "core/batch_writer.h"

namespace kelp::console {
namespace {

std::mutex mu;
std::string* captured = nullptr;   // guarded by mu
std::condition_variable appended;  // notified after each write into `captured`
std::atomic<bool> capturing{false};

// Set once at start-up, before the writer thread exists; never freed.
std::atomic<std::function<void(std::string_view)>*> redirected{nullptr};

void ToStdout(std::string_view text) {
  if (auto* sink = redirected.load(std::memory_order_acquire)) return (*sink)(text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A busy server's lines leave in batches 10 ms long: one write to standard output per
// batch instead of one per line, and one wake of the writer (and of whoever reads the
// output) per batch. Each wake takes a core from the remote calls on a loaded machine; at
// 2 ms a flood of calls lost a tenth of its rate to them. 10 ms is still far below what a
// reader of the console notices.
constexpr std::chrono::milliseconds kLinger{10};

std::terminate_handler previousTerminate = nullptr;

void FlushThenTerminate();

// Standard output's writer: made on first use and kept to the very end of the process
// (never destroyed, so output written from other objects' destructors still arrives). A
// normal exit stops it, which writes out what is left; platform::EndProcess flushes it.
BatchWriter& Out() {
  static BatchWriter* const writer = [] {
    auto* w = new BatchWriter(ToStdout, kLinger, "console");
    std::atexit([] { Out().Stop(); });
    previousTerminate = std::set_terminate(FlushThenTerminate);
    return w;
  }();
  return *writer;
}

// std::terminate reports and aborts: what was written before should be out first. The
// terminating thread may hold the writer's lock, so it waits only a little.
void FlushThenTerminate() {
  Out().FlushUnlessStuck(std::chrono::milliseconds(100));
  if (previousTerminate) previousTerminate();
  std::abort();
}

bool WriteCaptured(std::string_view text) {
  std::lock_guard lk(mu);
  if (!captured) return false;
  captured->append(text);
  appended.notify_all();
  return true;
}

}  // namespace

void Write(std::string_view text) {
  if (capturing.load(std::memory_order_acquire) && WriteCaptured(text)) return;
  Out().Write(text);
}

void Line(std::string_view text) {
  fmt::memory_buffer line;
  line.append(text);
  line.push_back('\n');
  Write(std::string_view(line.data(), line.size()));
}

void Flush() { Out().Flush(); }

void RedirectOutput(std::function<void(std::string_view)> sink) {
  redirected.store(new std::function<void(std::string_view)>(std::move(sink)),
                   std::memory_order_release);
}

void ProcessLog(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  std::size_t n = 0;
  {
    // std::localtime shares one buffer per process: only these lines use it, one at a time.
    static std::mutex localtimeMu;
    std::lock_guard lk(localtimeMu);
    n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", std::localtime(&now));
  }
  std::string line(stamp, n);
  line.append(text).push_back('\n');
  Flush();  // what standard output was given before this line shows before it
  if (auto* sink = redirected.load(std::memory_order_acquire)) return (*sink)(line);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

struct Capture::State {
  std::string text;
};

Capture::Capture() : state_(new State) {
  std::lock_guard lk(mu);
  captured = &state_->text;
  capturing.store(true, std::memory_order_release);
}

Capture::~Capture() {
  {
    std::lock_guard lk(mu);
    captured = nullptr;
    capturing.store(false, std::memory_order_release);
  }
  delete state_;
}

std::string Capture::Text() const {
  std::lock_guard lk(mu);
  return state_->text;
}

bool Capture::WaitFor(std::string_view needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu);
  return appended.wait_for(lk, timeout,
                           [&] { return state_->text.find(needle) != std::string::npos; });
}

}  // namespace kelp::console
