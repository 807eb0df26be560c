/*
 * Starts a mosquitto broker on a loopback port from a generated configuration in a temporary
 * folder and collects its standard error. A reader thread appends that output to log under mu and
 * signals grew, which WaitForLog uses during Launch to wait for the broker's running message. The
 * destructor sends SIGTERM, reaps the child, then joins the reader, whose read ends once the
 * child's standard error closes.
 */
#include "support/mosquitto_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace kelp::test {
namespace {

// A port the kernel just handed out and took back; free unless someone races us to it.
Result<std::uint16_t> FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return SystemError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel choose; getsockname reads back the number it picked.
  const bool ok = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(s);
  if (!ok) return SystemError("bind");
  return ntohs(addr.sin_port);
}

}  // namespace

Result<std::unique_ptr<MosquittoProcess>> MosquittoProcess::Launch(
    std::uint16_t port, std::chrono::milliseconds startTimeout) {
  std::unique_ptr<MosquittoProcess> p(new MosquittoProcess());
  if (port == 0) {
    auto free = FreePort();
    if (!free) return free.error();
    port = *free;
  }
  p->port = port;
  char tmpl[] = "/tmp/mosquitto-XXXXXX";
  if (const char* d = ::mkdtemp(tmpl)) {
    p->dir = d;
  } else {
    return SystemError("mkdtemp");
  }
  const std::string conf = p->dir + "/mosquitto.conf";
  // The broker listens only on the loopback address, takes anonymous connections and keeps no
  // state between runs.
  std::ofstream(conf) << "listener " << port << " 127.0.0.1\n"
                      << "allow_anonymous true\n"
                      << "persistence false\n";

  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return SystemError("pipe");
  std::string bin = "mosquitto", flag = "-c", confArg = conf;
  std::vector<char*> argv = {bin.data(), flag.data(), confArg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  // posix_spawnp finds mosquitto through PATH.
  const int rc = ::posix_spawnp(&p->pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  p->fromChild = err[0];
  if (rc != 0) {
    p->pid = -1;
    return Error(std::string("cannot start mosquitto: ") + std::strerror(rc));
  }
  // The thread holds a raw pointer; the destructor joins it before any member it uses is
  // destroyed.
  p->reader = std::jthread([raw = p.get()] {
    char buf[1024];
    for (;;) {
      const ssize_t n = ::read(raw->fromChild, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(raw->mu);
      // End of file or a read error marks the stream ended, so waiters stop waiting for text that
      // cannot come.
      if (n <= 0) {
        raw->ended = true;
      } else {
        raw->log.append(buf, static_cast<std::size_t>(n));
      }
      raw->grew.notify_all();
      if (n <= 0) return;
    }
  });
  // On failure the returned error carries the broker's output so far; p's destructor still stops
  // the child.
  if (!p->WaitForLog(" running", startTimeout)) {
    return Error("mosquitto did not start: " + p->Log());
  }
  return p;
}

MosquittoProcess::~MosquittoProcess() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (reader.joinable()) reader.join();  // its standard error is closed now
  if (fromChild >= 0) ::close(fromChild);
  if (!dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

std::string MosquittoProcess::Log() const {
  std::lock_guard lock(mu);
  return log;
}

bool MosquittoProcess::WaitForLog(const std::string& needle,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu);
  // Wakes on each chunk of output and on end of stream, up to timeout; the result rechecks the
  // log, so a stream that ended without the text gives false.
  grew.wait_for(lock, timeout, [&] { return ended || log.find(needle) != std::string::npos; });
  return log.find(needle) != std::string::npos;
}

}  // namespace kelp::test
