#pragma once

// The link side of the command channel for tests and benchmarks: a real serial transport and
// management session opened on a port (in tests, ampsim's pseudo-terminal), as the amplifier
// link opens them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "command/amp_link.h"
#include "log/link_logger.h"
#include "serial/serial_xport.h"

namespace kelp::command::testing {

// The link side the channel sees: a transport started on the given port and one
// management session, a closed flag the test sets, and counters for AutoConnect. A hook may
// run at every GetSesn (before every transaction). Thread-safe.
class TestLink : public AmpLink {
 public:
  TestLink(const std::string& ptyPath, const std::string& logFile);
  ~TestLink() override;

  // Starts the transport and opens the session; the link then counts as open.
  Result<void> Open();
  void SetClosing(bool closing) { closing_ = closing; }
  void SetAutoConnectFails(bool fails) { autoConnectFails_ = fails; }
  int AutoConnects() const { return autoConnects_; }
  // Runs on the calling thread at every GetSesn until cleared.
  void SetSesnHook(std::function<void()> hook);

  Result<std::shared_ptr<nmp::Sesn>> GetSesn() override;
  bool IsClosing() const override { return closing_; }
  Result<void> AutoConnect() override;
  log::LinkLogger& Slogger() override { return *logger_; }

 private:
  serial::SerialXport sx_;
  std::shared_ptr<log::LinkLogger> logger_;
  std::atomic<bool> closing_{true};
  std::atomic<bool> autoConnectFails_{false};
  std::atomic<int> autoConnects_{0};
  std::mutex mu_;
  std::shared_ptr<nmp::Sesn> sesn_;                    // guarded by mu_
  std::shared_ptr<const std::function<void()>> hook_;  // guarded by mu_
};

}  // namespace kelp::command::testing
