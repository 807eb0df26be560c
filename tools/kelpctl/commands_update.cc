// The firmware update job: start it with a HEX file, follow its progress, cancel it.
//
//   state  0 idle or failed   1 connecting   2 to boot loader   3 erasing
//          4 writing          6 to application   7 done         8 cancelled

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "commands.h"
#include "hex/intel_hex.h"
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

bool Finished(const JobStatus& s) { return s.state == 0 || s.state == 7 || s.state == 8; }

double Percent(int progress) { return progress / 10.0; }

// A job status for --json: the state's name beside its number, percent beside the raw
// progress (tenths of a percent).
Json StatusJson(const JobStatus& s) {
  return {{"state", s.state},
          {"stateName", UpdateStateName(s.state)},
          {"percent", Percent(s.progress)},
          {"progress", s.progress},
          {"err", s.err}};
}

JobStatus FromBody(const Json& reply) {
  const Json body = reply.value("body", Json::object());
  return JobStatus{body.value("state", 0), body.value("progress", 0), body.value("err", "")};
}

// The job's status; the server's reply goes to `raw`.
std::optional<JobStatus> ReadStatus(Client& c, Json& raw) {
  auto r = c.EnvelopeAnyRc("update status", ReadCode::kImage, "updateStatus", "read");
  if (!r) return std::nullopt;
  raw = *r;
  if (!r->contains("body")) {
    c.Refuse("update status", "the server's answer has no job status: " + r->dump());
    return std::nullopt;
  }
  return FromBody(*r);
}

// The file as the server will read it, checked here when kelpctl can read it too; the
// fault's text, if any.
std::optional<std::string> HexFault(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;  // the server's machine may see the file; it decides
  auto image = hex::ParseIntelHex(in);
  if (!image) return "not an Intel HEX file: " + image.error().Message();
  if (image->Empty()) return "the Intel HEX file holds no data";
  return std::nullopt;
}

// One line per change; on a terminal the bar redraws in place. With --json the changes
// are kept for the result instead.
class ProgressView {
 public:
  explicit ProgressView(bool json) : json_(json), tty_(!json && platform::StdoutIsTerminal()) {}
  ~ProgressView() { End(); }

  // Ends the bar's line, so a message that follows starts on a line of its own.
  void End() {
    if (tty_ && drawn_ && !ended_) std::cout << std::endl;
    ended_ = true;
  }

  const Json& History() const { return history_; }

  void Show(const JobStatus& s) {
    if (s.state == last_.state && s.progress == last_.progress && drawn_) return;
    last_ = s;
    drawn_ = true;
    if (json_) {
      history_.push_back(StatusJson(s));
      return;
    }
    const int filled = std::clamp(s.progress, 0, 1000) * kBarWidth / 1000;
    const std::string line = fmt::format("[{}{}] {:5.1f} %  {}", std::string(filled, '#'),
                                         std::string(kBarWidth - filled, '.'), Percent(s.progress),
                                         UpdateStateName(s.state));
    if (tty_)
      std::cout << "\r" << line << "\x1b[K" << std::flush;
    else
      std::cout << line << std::endl;
  }

 private:
  bool json_;
  bool tty_;
  bool drawn_ = false;
  bool ended_ = false;
  JobStatus last_;
  Json history_ = Json::array();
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

const char* UpdateStateName(int state) {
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

int CmdUpdate(Client& c, const std::string& hexFile) {
  std::error_code ec;
  if (ServerIsLocal(c.Server()) && !std::filesystem::is_regular_file(hexFile, ec))
    return Fail(kExitBadArgs, hexFile + ": no such file");
  if (auto fault = HexFault(hexFile)) return Fail(kExitBadArgs, hexFile + ": " + *fault);
  const std::string path = ServerPath(hexFile);
  auto start =
      c.EnvelopeAnyRc("update", ReadCode::kImage, "updateStart", "write", Json{{"file", path}});
  if (!start) return c.LastExit();
  if (start->value("rc", 1) != 0) {
    SetResult(Json{{"reply", *start}});
    return c.Refuse(
        "update",
        "the server did not start the job: " + path +
            " is not an Intel HEX file with data on the server's machine, or a job is running");
  }

  WatchInterrupt();
  bool cancelSent = false;
  ProgressView view(c.JsonOut());
  std::optional<JobStatus> s;
  Json raw;
  const auto result = [&] {
    Json r = StatusJson(*s);
    r["history"] = view.History();
    r["reply"] = raw;
    SetResult(r);
  };
  for (;;) {
    if (Interrupted() && !cancelSent) {
      cancelSent = true;
      // The job takes the cancel between two steps; the call returns when it has.
      auto r = c.EnvelopeAnyRc("update cancel", ReadCode::kImage, "updateCancel", "write");
      if (!r) return c.LastExit();
    }
    s = ReadStatus(c, raw);
    if (!s) {
      view.End();
      return c.LastExit();
    }
    view.Show(*s);
    if (Finished(*s)) break;
    for (auto waited = 0ms; waited < kPollEvery && (cancelSent || !Interrupted()); waited += 20ms)
      std::this_thread::sleep_for(20ms);
  }
  view.End();
  result();
  if (s->state == 7) return kExitOk;
  if (s->state == 8)
    return Fail(kExitCancelled, fmt::format("update cancelled at {:.1f} %", Percent(s->progress)));
  return c.Refuse("update",
                  "failed: " + (s->err.empty() ? std::string("no reason given") : s->err));
}

int CmdUpdateStatus(Client& c) {
  Json raw;
  auto s = ReadStatus(c, raw);
  if (!s) return c.LastExit();
  Json r = StatusJson(*s);
  r["reply"] = raw;
  if (!SetResult(r)) {
    std::cout << fmt::format("{} ({}), {:.1f} %{}", UpdateStateName(s->state), s->state,
                             Percent(s->progress),
                             s->err.empty() ? "" : ", last failure: " + s->err)
              << std::endl;
  }
  return kExitOk;
}

int CmdUpdateCancel(Client& c) {
  auto r = c.EnvelopeAnyRc("update cancel", ReadCode::kImage, "updateCancel", "write");
  if (!r) return c.LastExit();
  const JobStatus s = FromBody(*r);
  Json result = StatusJson(s);
  result["reply"] = *r;
  SetResult(result);
  if (r->value("rc", 1) != 0) return c.Refuse("update cancel", "no job is running (" + s.err + ")");
  if (!c.JsonOut())
    std::cout << fmt::format("cancelled: {} ({}), {:.1f} %", UpdateStateName(s.state), s.state,
                             Percent(s.progress))
              << std::endl;
  return kExitOk;
}

}  // namespace kelp::kelpctl
