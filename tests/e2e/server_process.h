#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelp::testing {

// Runs the real kelp-amp binary (or another program of the build, such as kelpctl) as a
// child process for end-to-end tests: chosen environment, working directory, captured
// standard output and error. The destructor
// kills the process if it still runs. Thread-safe.
class ServerProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // set (an empty value sets it empty)
    std::vector<std::string> unset = {"KELP_AMP_LOG_LEVEL", "KELP_AMP_GRPC_PORT"};
    std::string workDir;       // default: a fresh temporary directory
    std::string binary;        // default: KELP_AMP_BINARY from the build
    bool withoutIpv6 = false;  // every IPv6 socket fails, as on a host without IPv6
    // Runs the binary through this program (e.g. {"wine"}: the Windows build under Wine).
    std::vector<std::string> launcher;
    std::vector<std::string> args;  // command-line arguments after the program name
  };

  explicit ServerProcess(Options opts);
  // Options with these variables set and everything else at its default.
  static Options WithEnv(std::map<std::string, std::string> env) {
    Options o;
    o.env = std::move(env);
    return o;
  }
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until standard output (or error) contains `text`; false on time-out or exit.
  bool WaitStdout(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool WaitStderr(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

  void Signal(int sig);
  // The exit status, or -signal when killed by a signal; nullopt on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // From now on standard output is read and dropped, not kept: a benchmark's flood of
  // console lines would pile up here and cost this process page faults.
  void DropStdout();

  std::string Stdout() const;
  std::string Stderr() const;
  const std::string& WorkDir() const { return workDir_; }
  pid_t Pid() const { return pid_; }

 private:
  void pump(int fd, std::string& into);
  bool waitFor(const std::string& text, const std::string& in, std::chrono::milliseconds timeout);

  std::string workDir_;
  bool ownDir_ = false;
  pid_t pid_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;            // guarded by mu_
  bool dropOut_ = false;       // guarded by mu_
  std::string err_;            // guarded by mu_
  std::optional<int> status_;  // guarded by mu_
  int openPipes_ = 2;          // guarded by mu_
  std::jthread outReader_, errReader_;
};

// A TCP port that was free on loopback a moment ago.
int FreePort();

}  // namespace kelp::testing
