#pragma once

// Test and benchmark support: the parts of the link object that device-log forwarding
// uses, over a real serial transport (on ampsim's pseudo-terminal in practice). Open and
// Close do around forwarding what the link's AutoConnect and Stop do. Thread-safe.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "link/dlt_forwarder.h"
#include "serial/serial_xport.h"

namespace kelp::tcplog {

class SimLink : public link::DltLink {
 public:
  explicit SimLink(const std::string& devPath, serial::XportTiming timing = {})
      : sx(serial::XportCfg{.DevPath = devPath}, timing) {}
  ~SimLink() override { Close(); }

  bool IsClosing() const override { return closing; }
  serial::Xport* Xport() override { return &sx; }
  void SetDltSesn(std::shared_ptr<nmp::Sesn> s) override {
    std::lock_guard lk(mu);
    sdlt = std::move(s);
  }
  std::shared_ptr<nmp::Sesn> DltSesn() override {
    std::lock_guard lk(mu);
    return sdlt;
  }

  // Starts the transport, marks the link open and starts forwarding's reader.
  Result<void> Open(link::DltForwarder& fwd) {
    if (auto r = sx.Start(); !r) return r;
    closing = false;
    return fwd.DltStart();
  }
  // Closes and clears the device-log session, stops the transport, marks the link closed.
  void Close() {
    std::shared_ptr<nmp::Sesn> s;
    {
      std::lock_guard lk(mu);
      s = std::exchange(sdlt, nullptr);
    }
    if (s && s->IsOpen()) (void)s->Close();
    (void)sx.Stop();
    closing = true;
  }

  serial::SerialXport sx;

 private:
  std::atomic<bool> closing{true};
  std::mutex mu;
  std::shared_ptr<nmp::Sesn> sdlt;  // guarded by mu
};

}  // namespace kelp::tcplog
