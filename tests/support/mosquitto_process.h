#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/result.h"

namespace kelp::test {

// Debian's mosquitto broker as a child process, listening on 127.0.0.1 with anonymous
// access and no persistence: an MQTT broker that is not ours, for clients under test.
// Its log (standard error) is drained by a thread of this object. Test-only; one object
// belongs to one test thread.
//
//   auto broker = MosquittoProcess::Launch(0);   // a free port
//   ... connect to (*broker)->Port() ...
//   broker->reset();                              // SIGTERM; the port is free again
class MosquittoProcess {
 public:
  // Starts mosquitto on `port` (0: a port that was free a moment ago) and waits until
  // it reports that it runs.
  static Result<std::unique_ptr<MosquittoProcess>> Launch(
      std::uint16_t port, std::chrono::milliseconds startTimeout = std::chrono::seconds(10));
  ~MosquittoProcess();  // ends it with SIGTERM and waits for it
  MosquittoProcess(const MosquittoProcess&) = delete;
  MosquittoProcess& operator=(const MosquittoProcess&) = delete;

  std::uint16_t Port() const { return port; }
  std::string Log() const;

 private:
  MosquittoProcess() = default;
  bool WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const;

  std::uint16_t port = 0;
  std::string dir;
  pid_t pid = -1;
  int fromChild = -1;
  mutable std::mutex mu;
  mutable std::condition_variable grew;
  std::string log;     // guarded by mu
  bool ended = false;  // guarded by mu: its standard error closed
  std::jthread reader;
};

}  // namespace kelp::test
