#include "core/console.h"

#include <cstdio>
#include <mutex>

namespace kelp::console {
namespace {

std::mutex mu;
std::string* captured = nullptr;  // guarded by mu

}  // namespace

void Write(std::string_view text) {
  std::lock_guard lk(mu);
  if (captured) {
    captured->append(text);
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

}  // namespace kelp::console
