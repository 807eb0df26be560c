// ampsim: the simulated amplifier. Prints the pseudo-terminal path first, then serves
// control commands from standard input until "quit", SIGINT or SIGTERM.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "control.h"
#include "options.h"
#include "simulator.h"

namespace {

void printLine(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Serves control lines until quit, end of input plus a signal, or a signal.
void serve(kelp::ampsim::Control& control, int signalFd) {
  std::string pending;
  bool stdinOpen = true;
  while (true) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) return;
    if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      stdinOpen = false;  // without input the program runs until a signal
      continue;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      const auto reply = control.Execute(line);
      printLine(reply.text);
      if (reply.quit) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  auto opts = kelp::ampsim::ParseOptions(argc, argv, exitCode);
  if (!opts) return exitCode;

  // Termination signals arrive through a descriptor, so shutdown runs on this thread.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  const int signalFd = ::signalfd(-1, &sigs, SFD_CLOEXEC);
  ::signal(SIGPIPE, SIG_IGN);

  kelp::ampsim::Simulator sim(std::move(*opts));
  if (auto r = sim.Start(); !r) {
    std::fprintf(stderr, "ampsim: %s\n", r.error().Message().c_str());
    return 1;
  }
  printLine(sim.PtyPath());
  kelp::ampsim::Control control(sim);
  serve(control, signalFd);
  sim.Stop();
  return 0;
}
