#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::ampsim {

// The simulated amplifier's end of the serial line: the master side of a pseudo-terminal
// in raw mode. Users open the slave path as if it were the USB serial port. The device
// holds no slave descriptor itself, so it sees when the last user closes the port
// (hang-up). As on a real serial port, output the last user did not read and output
// sent while nobody has the port open never reach the next user.
//
// Owned by the simulator. Read, Close and the wake-up belong to the request loop's
// thread; Write may be called from any thread (one lock); Wake from any thread.
class PtyPort {
 public:
  enum class ReadStatus {
    kData,    // bytes were appended
    kIdle,    // nothing arrived before the time-out, or Wake was called
    kHungUp,  // nobody has the port open; the call paced itself before returning
    kClosed,  // the port is closed (vanished) or broken
  };

  PtyPort();
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Creates the pseudo-terminal (raw, 115200 8N1 as default line settings).
  Result<void> Open();
  const std::string& SlavePath() const { return slavePath; }

  // Waits up to `timeout` for input and appends what is there to `out`.
  ReadStatus Read(Bytes& out, std::chrono::milliseconds timeout);

  // Writes all of `data`, waiting up to `timeout` for room; what does not fit in time is
  // dropped (nobody reads the line). Fails, dropping everything, when the port is closed
  // or nobody has it open.
  Result<void> Write(ByteView data, std::chrono::milliseconds timeout);

  // Closes the master side: users of the slave see the device vanish. Idempotent.
  void Close();
  bool IsOpen() const;

  // True while a user holds the slave open (as of the last Read).
  bool Connected() const { return connected.load(); }

  // Makes a pending or the next Read return kIdle at once.
  void Wake();

 private:
  void flushUnread();

  mutable std::mutex mu;
  int master = -1;  // guarded by mu for writers; the request loop also reads it unlocked
  int wakeFd = -1;
  std::string slavePath;
  std::atomic<bool> connected{false};
};

}  // namespace kelp::ampsim
