// The firmware update job: start it with a HEX file, follow its progress, cancel it.
//
//   state  0 idle or failed   1 connecting   2 to boot loader   3 erasing
//          4 writing          6 to application   7 done         8 cancelled

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "commands.h"
#include "platform/console_setup.h"
#include "terminal.h"

namespace kelp::kelpctl {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollEvery = 200ms;
constexpr int kBarWidth = 30;

struct JobStatus {
  int state = 0;
  int progress = 0;  // tenths of a percent
  std::string err;
};

const char* StateName(int state) {
  switch (state) {
    case 0:
      return "idle";
    case 1:
      return "connecting";
    case 2:
      return "switching to the boot loader";
    case 3:
      return "erasing";
    case 4:
      return "writing";
    case 6:
      return "switching to the application";
    case 7:
      return "done";
    case 8:
      return "cancelled";
    default:
      return "unknown";
  }
}

bool Finished(const JobStatus& s) { return s.state == 0 || s.state == 7 || s.state == 8; }

std::optional<JobStatus> ReadStatus(Client& c, Json* raw = nullptr) {
  auto r = c.EnvelopeAnyRc("update status", ReadCode::kImage, "updateStatus", "read");
  if (!r) return std::nullopt;
  if (raw) *raw = *r;
  const Json body = r->value("body", Json::object());
  return JobStatus{body.value("state", 0), body.value("progress", 0), body.value("err", "")};
}

// One line per change; on a terminal the bar redraws in place.
class ProgressView {
 public:
  explicit ProgressView(bool json) : json_(json), tty_(!json && platform::StdoutIsTerminal()) {}
  ~ProgressView() {
    if (tty_ && drawn_) std::cout << std::endl;
  }

  void Show(const JobStatus& s) {
    if (s.state == last_.state && s.progress == last_.progress && drawn_) return;
    last_ = s;
    drawn_ = true;
    if (json_) {
      std::cout << Json{{"state", s.state}, {"progress", s.progress}, {"err", s.err}}.dump()
                << std::endl;
      return;
    }
    const int filled = std::clamp(s.progress, 0, 1000) * kBarWidth / 1000;
    const std::string line =
        fmt::format("[{}{}] {:5.1f} %  {}", std::string(filled, '#'),
                    std::string(kBarWidth - filled, '.'), s.progress / 10.0, StateName(s.state));
    if (tty_)
      std::cout << "\r" << line << "\x1b[K" << std::flush;
    else
      std::cout << line << std::endl;
  }

 private:
  bool json_;
  bool tty_;
  bool drawn_ = false;
  JobStatus last_;
};

// Names the file for the server, which reads it on its own machine from its own
// working folder: a relative path is made absolute here.
std::string ServerPath(const std::string& file) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(file, ec);
  return ec ? file : abs.string();
}

bool ServerIsLocal(const std::string& server) {
  return server.rfind("localhost:", 0) == 0 || server.rfind("127.", 0) == 0 ||
         server.rfind("[::1]:", 0) == 0;
}

}  // namespace

int CmdUpdate(Client& c, const std::string& hexFile) {
  std::error_code ec;
  if (ServerIsLocal(c.Server()) && !std::filesystem::is_regular_file(hexFile, ec))
    return Fail(kExitBadArgs, hexFile + ": no such file");
  const std::string path = ServerPath(hexFile);
  auto start =
      c.EnvelopeAnyRc("update", ReadCode::kImage, "updateStart", "write", Json{{"file", path}});
  if (!start) return c.LastExit();
  if (start->value("rc", 1) != 0) {
    PrintJson(c, *start);
    return c.Refuse(
        "update",
        "the server did not start the job: " + path +
            " is not an Intel HEX file with data on the server's machine, or a job is running");
  }

  WatchInterrupt();
  bool cancelSent = false;
  ProgressView view(c.JsonOut());
  std::optional<JobStatus> s;
  for (;;) {
    if (Interrupted() && !cancelSent) {
      cancelSent = true;
      // The job takes the cancel between two steps; the call returns when it has.
      auto r = c.EnvelopeAnyRc("update cancel", ReadCode::kImage, "updateCancel", "write");
      if (!r) return c.LastExit();
    }
    s = ReadStatus(c);
    if (!s) return c.LastExit();
    view.Show(*s);
    if (Finished(*s)) break;
    for (auto waited = 0ms; waited < kPollEvery && (cancelSent || !Interrupted()); waited += 20ms)
      std::this_thread::sleep_for(20ms);
  }
  if (s->state == 7) return kExitOk;
  if (s->state == 8)
    return Fail(kExitCancelled,
                "update cancelled at " + fmt::format("{:.1f} %", s->progress / 10.0));
  return c.Refuse("update",
                  "failed: " + (s->err.empty() ? std::string("no reason given") : s->err));
}

int CmdUpdateStatus(Client& c) {
  Json raw;
  auto s = ReadStatus(c, &raw);
  if (!s) return c.LastExit();
  if (!PrintJson(c, raw)) {
    std::cout << fmt::format("{} ({}), {:.1f} %{}", StateName(s->state), s->state,
                             s->progress / 10.0, s->err.empty() ? "" : ", last failure: " + s->err)
              << std::endl;
  }
  return kExitOk;
}

int CmdUpdateCancel(Client& c) {
  auto r = c.EnvelopeAnyRc("update cancel", ReadCode::kImage, "updateCancel", "write");
  if (!r) return c.LastExit();
  PrintJson(c, *r);
  const Json body = r->value("body", Json::object());
  if (r->value("rc", 1) != 0)
    return c.Refuse("update cancel",
                    "no job is running (" + body.value("err", std::string()) + ")");
  if (!c.JsonOut())
    std::cout << fmt::format("cancelled: {} ({}), {:.1f} %", StateName(body.value("state", 0)),
                             body.value("state", 0), body.value("progress", 0) / 10.0)
              << std::endl;
  return kExitOk;
}

}  // namespace kelp::kelpctl
