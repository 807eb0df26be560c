/*
 * Forks and execs a program with its standard output and error on pipes, and two reader threads
 * copy each pipe into a string under one mutex, waking waiters through a condition variable.
 * WaitStdout and WaitStderr block until the text appears or both pipes have closed. Wait polls
 * waitpid and caches the status, so Signal stops sending once the child is reaped. The destructor
 * kills a still-running child, then joins the readers before removing its own temporary directory.
 */
#include "server_process.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kelp::testing {
namespace fs = std::filesystem;
namespace {

// From here on (and across exec) every IPv6 socket fails with EAFNOSUPPORT, as it does
// on a host without IPv6. For the forked child only.
bool DenyIpv6() {
  // The syscall number is loaded first; a call other than socket jumps three instructions to
  // ALLOW, and a socket call whose first argument (the domain) is AF_INET6 returns EAFNOSUPPORT.
  sock_filter f[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
  // An unprivileged process may install a seccomp filter only after setting no_new_privs.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

ServerProcess::ServerProcess(Options opts) {
  if (opts.binary.empty()) opts.binary = KELP_AMP_BINARY;
  if (opts.workDir.empty()) {
    char tmpl[] = "/tmp/kelp-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    opts.workDir = tmpl;
    // Only a directory made here is removed by the destructor.
    ownDir_ = true;
  }
  workDir_ = opts.workDir;

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Once the originals are closed, fds 1 and 2 are the child's only write ends, so the readers
    // see end of file when it exits.
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    for (const auto& name : opts.unset) unsetenv(name.c_str());
    for (const auto& [k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
    // _exit skips the atexit handlers and stdio buffers the child inherited from the test process.
    if (chdir(opts.workDir.c_str()) != 0) _exit(127);
    if (opts.withoutIpv6 && !DenyIpv6()) _exit(127);
    std::vector<char*> argv;
    // With a launcher, argv[0] is the launcher, which execvp looks up on PATH, and the binary
    // becomes its first argument.
    for (auto& a : opts.launcher) argv.push_back(a.data());
    argv.push_back(opts.binary.data());
    for (auto& a : opts.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Without closing these, the parent's own write ends would keep read from ever returning 0.
  close(outPipe[1]);
  close(errPipe[1]);
  outReader_ = std::jthread([this, fd = outPipe[0]] { pump(fd, out_); });
  errReader_ = std::jthread([this, fd = errPipe[0]] { pump(fd, err_); });
}

ServerProcess::~ServerProcess() {
  // A zero time-out only checks whether the child has already ended.
  if (!Wait(std::chrono::milliseconds(0))) {
    Signal(SIGKILL);
    Wait();
  }
  // Assigning empty jthreads joins the readers, which touch mu_ and the strings, before members
  // are destroyed.
  outReader_ = {};
  errReader_ = {};
  if (ownDir_) {
    std::error_code ec;
    fs::remove_all(workDir_, ec);
  }
}

void ServerProcess::pump(int fd, std::string& into) {
  // Large reads: a busy server writes megabytes a second, and the harness should take
  // as little of the machine's time for them as a terminal would.
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    std::lock_guard lk(mu_);
    // Dropped output is still read, so a full pipe never blocks the child.
    if (&into == &out_ && dropOut_) continue;
    into.append(buf.data(), static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lk(mu_);
  // waitFor gives up once this reaches 0, since no more text can arrive.
  --openPipes_;
  cv_.notify_all();
}

bool ServerProcess::waitFor(const std::string& text, const std::string& in,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // The search is repeated after the wait, so both pipes closing without the text returns false.
  return cv_.wait_for(lk, timeout, [&] {
    return in.find(text) != std::string::npos || openPipes_ == 0;
  }) && in.find(text) != std::string::npos;
}

bool ServerProcess::WaitStdout(const std::string& text, std::chrono::milliseconds timeout) {
  return waitFor(text, out_, timeout);
}
bool ServerProcess::WaitStderr(const std::string& text, std::chrono::milliseconds timeout) {
  return waitFor(text, err_, timeout);
}

void ServerProcess::Signal(int sig) {
  std::lock_guard lk(mu_);
  // After the child is reaped its pid may belong to another process, so no signal is sent.
  if (!status_) kill(pid_, sig);
}

std::optional<int> ServerProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (status_) return status_;
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // A child killed by SIGKILL gives -9.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return status_;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ServerProcess::DropStdout() {
  std::lock_guard lk(mu_);
  dropOut_ = true;
  out_.clear();
  out_.shrink_to_fit();
}

std::string ServerProcess::Stdout() const {
  std::lock_guard lk(mu_);
  return out_;
}
std::string ServerProcess::Stderr() const {
  std::lock_guard lk(mu_);
  return err_;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 from the zeroed address lets the kernel pick a free one; closing frees it again, so
  // another program may take it first.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace kelp::testing
