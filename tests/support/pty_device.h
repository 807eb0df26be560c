#pragma once

// Test helper: a minimal device at the far end of a pseudo-terminal. It reassembles the
// framed requests the server writes, answers each through a handler with zero or more
// messages (framed and written back), and records every line it received.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nmp/nmp_codec.h"
#include "platform/pty.h"
#include "serial/framing.h"

namespace kelp::serial::testing {

class PtyDevice {
 public:
  using Handler = std::function<std::vector<Bytes>(const nmp::NmpReq&)>;

  explicit PtyDevice(Handler h = {}) : handler(std::move(h)), pty(platform::Pty::Open().value()) {
    reader = std::jthread([this] { run(); });
  }
  ~PtyDevice() {
    pty->Interrupt();
    reader.join();
  }

  const std::string& Path() const { return pty->SlavePath(); }

  // Frames `msg` and writes its lines (without pauses).
  void Send(ByteView msg) {
    const auto framed = FrameLines(msg).value();
    for (const auto& l : framed) Raw(l);
  }
  void Raw(const std::string& bytes) {
    (void)pty->Write(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  // Every line received so far (marker included, line feed removed).
  struct Line {
    std::string text;
  };
  std::vector<Line> Lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::vector<nmp::NmpReq> Requests() {
    std::lock_guard lk(mu);
    return requests;
  }
  // Wait until `n` requests or lines have arrived (or a generous deadline passed).
  bool WaitRequests(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return requests.size() >= n; });
  }
  bool WaitLines(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return lines.size() >= n; });
  }

 private:
  void run() {
    LineSplitter splitter;
    PacketAssembler packets;
    std::uint8_t buf[1024];
    for (;;) {
      auto n = pty->Read(buf);
      if (!n) return;
      for (auto& line : splitter.Push(ByteView(buf, *n))) {
        {
          std::lock_guard lk(mu);
          lines.push_back(Line{std::string(line.text.begin(), line.text.end())});
          cv.notify_all();
        }
        auto ev = packets.AddLine(std::move(line.text));
        if (!ev || ev->kind != RxEvent::Kind::kPacket) continue;
        auto req = nmp::DecodeReq(ev->data);
        if (!req || !req->has_value()) continue;
        {
          std::lock_guard lk(mu);
          requests.push_back(**req);
          cv.notify_all();
        }
        if (handler) {
          for (const auto& out : handler(**req)) Send(out);
        }
      }
    }
  }

  Handler handler;
  std::unique_ptr<platform::Pty> pty;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Line> lines;            // guarded by mu
  std::vector<nmp::NmpReq> requests;  // guarded by mu
  std::jthread reader;
};

// The encoded message of a response record answering the request header `req`.
template <typename Rsp>
Bytes Answer(const nmp::NmpHdr& req, Rsp rsp) {
  rsp.SetHdr(nmp::RspHdrFor(req));
  nmp::NmpMsg m = rsp.Msg();
  return nmp::EncodeNmpPlain(m).value();
}

// A device-log packet of `size` bytes (group byte 0x43) whose bytes count up from 0.
inline Bytes DltPacket(std::size_t size) {
  Bytes p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i);
  if (size > 4) p[4] = 0x43;
  return p;
}

}  // namespace kelp::serial::testing
