#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "command/device.h"
#include "command/envelope.h"
#include "core/chan.h"
#include "hex/mem_image.h"

namespace kelp::command {

// Steps of a firmware update (5 is not used).
enum UpateState : int {
  kUpdateIdle = 0,  // no job was started, or the last one failed
  kUpdateConnect = 1,
  kUpdateJumpBoot = 2,
  kUpdateErase = 3,
  kUpdateWriteData = 4,  // repeated once per 256-byte block
  kUpdateJumpApp = 6,
  kUpdateDone = 7,
  kUpdateCancel = 8,
};

// The firmware update job and its record (state, progress, last error). A job flashes the
// lowest segment of an Intel HEX file:
//
//   1 connect --> 2 boot loader --> 3 erase --> 4 write block --> 6 application --> 7 done
//                                               ^----------'  (until all blocks are written)
//   any step fails --> 0 with the error text;  cancel taken between steps --> 8
//
// One job at a time: a start while a job runs is refused. Owned by the command channel,
// which runs the job on its own thread; Stop (idempotent, also run by the destructor) ends
// a running job at its next step boundary and joins it. Thread-safe: the record is read and
// written under one lock held only for the access.
class ImageUpdate {
 public:
  explicit ImageUpdate(Device& dev);
  ~ImageUpdate();
  ImageUpdate(const ImageUpdate&) = delete;
  ImageUpdate& operator=(const ImageUpdate&) = delete;

  // Registers "updateStart"/"write", "updateStatus"/"read" and "updateCancel"/"write".
  void Serve(EnvelopeDispatcher& d);

  // Body {"file": path}: loads the HEX file and starts the job; "rc" 0 when started. A
  // file that cannot be loaded (no regular file, too large, unreadable, invalid) becomes
  // the record's failure text unless a job runs; a job thread the system cannot create
  // leaves the record as it was.
  std::string ImageUpdateStartWrite(const std::string& body);
  // {"state", "progress", "err"} as they are now; "rc" 1 when the last job failed.
  std::string ImageUpdateStatusRead(const std::string& body);
  // Hands a cancel request to the running job and waits until it has ended.
  std::string ImageUpdateCancelWrite(const std::string& body);

  // Ends a running job and refuses new ones.
  void Stop();

 private:
  struct Record {
    int state = kUpdateIdle;
    int progress = 0;
    std::optional<std::string> err;
  };

  // One job: the lowest image segment, its own cancel queue and its generation number.
  void run(std::stop_token stop, hex::Segment image, std::shared_ptr<Chan<std::string>> cancel,
           std::uint64_t gen);
  Record record() const;
  void setState(int state);
  void setProgress(int progress);
  void fail(std::string msg);

  Device& dev_;

  mutable std::mutex mu_;
  std::condition_variable ended_;
  Record rec_;                                 // guarded by mu_
  bool running_ = false;                       // guarded by mu_
  bool stopped_ = false;                       // guarded by mu_
  std::uint64_t startedGen_ = 0;               // guarded by mu_
  std::uint64_t endedGen_ = 0;                 // guarded by mu_
  std::shared_ptr<Chan<std::string>> cancel_;  // guarded by mu_; the running job's queue

  std::mutex threadMu_;  // serialises starts against Stop; taken before mu_
  std::jthread job_;     // guarded by threadMu_
};

}  // namespace kelp::command
