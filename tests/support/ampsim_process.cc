/*
 * Runs the ampsim binary as a child process and gives tests typed access to what it logs. Launch
 * spawns it with a socket as standard input and a pipe as standard output, then takes the first
 * output line as the pseudo-terminal path. Control writes one command line and reads one reply
 * line through readLine, which shares the pending buffer with Stop. Requests, ConsoleLines and
 * WaitForRequests re-read the whole JSON-lines log file on each call and parse it with
 * ParseLoggedRequest and fromHex. Stop records the exit status once, and the destructor calls it
 * before closing descriptors and removing the temporary folder.
 */
#include "support/ampsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kelp::test {

namespace {

using Clock = std::chrono::steady_clock;

// Decodes hex text two characters per byte, case-insensitive: "0aFF" gives {0x0a, 0xff}. Odd
// length or any non-hex character gives nullopt, never a partial result.
std::optional<Bytes> fromHex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string ampsimBinary() {
  // A set but empty KELP_AMPSIM counts as unset, so the build-time path is used.
  if (const char* env = std::getenv("KELP_AMPSIM"); env && *env) return env;
  return KELP_AMPSIM_PATH;
}

int statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A child killed by a signal maps to 128 plus its number, as shells report it: SIGKILL (9) gives
  // 137. Any other status, such as a stopped child, gives -1.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

bool LoggedRequest::Has(std::string_view key) const {
  // False for a body that is null or not an object, so every typed view below returns nullopt for
  // a body that did not decode.
  return body.is_object() && body.contains(std::string(key));
}

std::optional<std::int64_t> LoggedRequest::Int(std::string_view key) const {
  if (!Has(key)) return std::nullopt;
  const auto& v = body.at(std::string(key));
  if (!v.is_number_integer()) return std::nullopt;
  return v.get<std::int64_t>();
}

std::optional<Bytes> LoggedRequest::ByteString(std::string_view key) const {
  if (!Has(key)) return std::nullopt;
  const auto& v = body.at(std::string(key));
  if (!v.is_string()) return std::nullopt;
  return fromHex(v.get<std::string>());
}

std::optional<std::string> LoggedRequest::TextBytes(std::string_view key) const {
  if (!Has(key)) return std::nullopt;
  const auto& v = body.at(std::string(key));
  if (v.is_string()) return v.get<std::string>();
  // Text that is not valid UTF-8 is logged as {"hex": ...}; both forms come back as the same raw
  // byte string.
  if (v.is_object() && v.contains("hex") && v["hex"].is_string()) {
    if (auto b = fromHex(v["hex"].get<std::string>())) return ToString(*b);
  }
  return std::nullopt;
}

std::optional<LoggedRequest> ParseLoggedRequest(const nlohmann::json& line) {
  // Only lines with an "op" key are requests; console and error lines lack it and are skipped.
  if (!line.is_object() || !line.contains("op")) return std::nullopt;
  LoggedRequest r;
  // Missing header fields read as 0 rather than failing the parse.
  const auto num = [&](const char* k) { return line.value(k, 0); };
  r.ms = line.value("ms", std::int64_t{0});
  r.op = num("op");
  r.group = num("group");
  r.id = num("id");
  r.seq = num("seq");
  r.flags = num("flags");
  r.len = num("len");
  r.body = line.contains("body") ? line["body"] : nlohmann::json();
  // A missing or malformed raw field leaves raw empty.
  r.raw = fromHex(line.value("raw", std::string())).value_or(Bytes{});
  return r;
}

Result<std::unique_ptr<AmpsimProcess>> AmpsimProcess::Launch(
    std::vector<std::string> args, std::chrono::milliseconds startTimeout) {
  // The constructor is private, so Launch is the only way to get an object; on any early return
  // p's destructor closes what was opened and removes the folder.
  std::unique_ptr<AmpsimProcess> p(new AmpsimProcess());
  char tmpl[] = "/tmp/ampsim-XXXXXX";
  if (const char* d = ::mkdtemp(tmpl))
    p->dir = d;
  else
    return SystemError("mkdtemp");
  p->logPath = p->dir + "/requests.jsonl";

  // Its standard input is a socket so that writing to an ended child fails with EPIPE
  // (MSG_NOSIGNAL) instead of raising SIGPIPE in the test process.
  int in[2], out[2];
  // Both ends are close-on-exec; the dup2 actions below give the child fresh descriptors 0 and 1
  // without that flag, so only those reach ampsim.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
    return SystemError("socketpair");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return SystemError("pipe");
  }
  const std::string bin = ampsimBinary();
  args.insert(args.begin(), bin);
  args.push_back("--request-log");
  args.push_back(p->logPath);
  std::vector<char*> argv;
  // argv points into args, which must outlive posix_spawn; the binary is argv[0] and the log
  // option comes last.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  const int rc = ::posix_spawn(&p->pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  p->toChild = in[1];
  p->fromChild = out[0];
  if (rc != 0) {
    p->pid = -1;
    return Error("cannot start " + bin + ": " + std::strerror(rc));
  }
  // The first output line is taken as the pseudo-terminal path.
  auto path = p->readLine(Clock::now() + startTimeout);
  if (!path) return Error("ampsim printed no pseudo-terminal path: " + path.error().Message());
  p->ptyPath = *path;
  return p;
}

AmpsimProcess::~AmpsimProcess() {
  (void)Stop();
  if (toChild >= 0) ::close(toChild);
  if (fromChild >= 0) ::close(fromChild);
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

Result<std::string> AmpsimProcess::readLine(Clock::time_point deadline) {
  while (true) {
    // A whole line may already be buffered from an earlier read, so it is served before polling.
    if (const auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline covers all reads together; a poll that times out loops back here and ends with
    // this error.
    if (left.count() <= 0) return Error("no reply from ampsim in time");
    pollfd p{fromChild, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return SystemError("poll");
    // A poll interrupted by a signal, or one that timed out, goes back to the deadline check.
    if (n <= 0) continue;
    char buf[4096];
    const ssize_t got = ::read(fromChild, buf, sizeof buf);
    // Zero bytes means the child closed its output; Stop recognises exactly this message as the
    // process having ended.
    if (got == 0) return Error("ampsim ended");
    if (got < 0 && errno != EINTR) return SystemError("read");
    if (got > 0) pending.append(buf, static_cast<std::size_t>(got));
  }
}

Result<std::string> AmpsimProcess::Control(std::string_view command,
                                           std::chrono::milliseconds timeout) {
  // Once Stop has recorded an exit status the process is treated as gone.
  if (exitStatus || toChild < 0) return Error("ampsim is not running");
  std::string line(command);
  line += '\n';
  // send may take only part of the line, so the loop resumes at off until every byte is written;
  // an interrupted call is retried.
  for (std::size_t off = 0; off < line.size();) {
    const ssize_t n = ::send(toChild, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SystemError("write to ampsim");
    off += static_cast<std::size_t>(n);
  }
  auto reply = readLine(Clock::now() + timeout);
  if (!reply) return reply.error();
  // A reply of "ok" gives "", "ok 3 presets" gives "3 presets", and any other line, such as "error
  // ...", becomes an Error.
  if (*reply == "ok") return std::string();
  if (reply->starts_with("ok ")) return reply->substr(3);
  return Error("ampsim: " + *reply);
}

Result<nlohmann::json> AmpsimProcess::Status() {
  auto text = Control("status");
  if (!text) return text.error();
  // Parsing without exceptions yields a discarded value on bad JSON, which is reported together
  // with the text.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return Error("unreadable status: " + *text);
  return j;
}

std::vector<nlohmann::json> AmpsimProcess::LogLines() const {
  std::vector<nlohmann::json> out;
  // An absent log file simply yields no lines.
  std::ifstream in(logPath);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written has no line end yet
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::vector<LoggedRequest> AmpsimProcess::Requests() const {
  std::vector<LoggedRequest> out;
  for (const auto& line : LogLines()) {
    if (auto r = ParseLoggedRequest(line)) out.push_back(std::move(*r));
  }
  return out;
}

std::vector<std::string> AmpsimProcess::ConsoleLines() const {
  std::vector<std::string> out;
  for (const auto& line : LogLines()) {
    if (line.contains("console") && line["console"].is_string()) out.push_back(line["console"]);
  }
  return out;
}

Result<std::vector<LoggedRequest>> AmpsimProcess::WaitForRequests(
    std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto reqs = Requests();
    // Returns every request logged so far, which can be more than n.
    if (reqs.size() >= n) return reqs;
    if (Clock::now() >= deadline) {
      return Error("ampsim logged " + std::to_string(reqs.size()) + " of " + std::to_string(n) +
                   " requests in time");
    }
    std::this_thread::sleep_for(5ms);  // the log is a file: look again shortly
  }
}

Result<int> AmpsimProcess::Stop(std::chrono::milliseconds timeout) {
  // A second call returns the status recorded by the first without touching the process.
  if (exitStatus) return *exitStatus;
  if (pid < 0) return Error("ampsim was not started");
  // Its standard output reaches end of file when it has exited.
  auto waitEnd = [this](Clock::time_point deadline) {
    while (true) {
      auto l = readLine(deadline);
      // Output lines are read and discarded; only end of file counts as ended, while a time-out or
      // read error counts as still running.
      if (!l) return l.error().Message() == "ampsim ended";
    }
  };
  // Each stage gets a third of the timeout: with 5 s, quit and SIGTERM wait about 1666 ms each,
  // and after SIGKILL waitpid blocks without a deadline.
  const auto slice = timeout / 3;
  bool ended = false;
  if (toChild >= 0) {
    static constexpr char kQuit[] = "quit\n";
    ended =
        ::send(toChild, kQuit, sizeof kQuit - 1, MSG_NOSIGNAL) > 0 && waitEnd(Clock::now() + slice);
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    ended = waitEnd(Clock::now() + slice);
  }
  if (!ended) ::kill(pid, SIGKILL);
  int wstatus = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  exitStatus = statusOf(wstatus);
  return *exitStatus;
}

}  // namespace kelp::test
