#include "core/console.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kelp::console {
namespace {

std::mutex mu;
std::string* captured = nullptr;   // guarded by mu
std::condition_variable appended;  // notified after each write into `captured`

}  // namespace

void Write(std::string_view text) {
  std::lock_guard lk(mu);
  if (captured) {
    captured->append(text);
    appended.notify_all();
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Line(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 1);
  s.append(text).push_back('\n');
  Write(s);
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
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

struct Capture::State {
  std::string text;
};

Capture::Capture() : state_(new State) {
  std::lock_guard lk(mu);
  captured = &state_->text;
}

Capture::~Capture() {
  {
    std::lock_guard lk(mu);
    captured = nullptr;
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
