#include "command/image_update.h"

#include <chrono>
#include <utility>

#include "command/image_ops.h"
#include "command/update_progress.h"
#include "core/console.h"
#include "core/json_doc.h"
#include "core/thread_name.h"
#include "core/thread_start.h"
#include "hex/zhex.h"
#include "state/changes.h"

namespace kelp::command {
namespace {

constexpr std::size_t kBlock = 256;

// How long a cancel waits for the job to end once the job has taken the request. The job
// ends right after taking it; the bound only guards against a job thread that cannot run.
constexpr std::chrono::seconds kCancelSettle{5};

bool finished(int state) {
  return state == kUpdateIdle || state == kUpdateDone || state == kUpdateCancel;
}

}  // namespace

ImageUpdate::ImageUpdate(Device& dev) : dev_(dev) {}

ImageUpdate::~ImageUpdate() { Stop(); }

void ImageUpdate::Serve(EnvelopeDispatcher& d) {
  d.Serve("updateStart", "write",
          [this](const std::string& body) { return ImageUpdateStartWrite(body); });
  d.Serve("updateStatus", "read",
          [this](const std::string& body) { return ImageUpdateStatusRead(body); });
  d.Serve("updateCancel", "write",
          [this](const std::string& body) { return ImageUpdateCancelWrite(body); });
}

std::string ImageUpdate::ImageUpdateStartWrite(const std::string& body) {
  Reply r("updateStart", "write");
  console::Printf("ImageUpdateStartWrite start {} \r\n", body);
  const JsonDoc doc = JsonDoc::Parse(body);
  if (!doc.Valid()) return r.Text();
  console::Write("ImageUpdateStartWrite start \r\n");
  const std::string file = doc.Get("file").Text();
  console::Printf("update File:  {}\n", file);
  Result<hex::MemImage> image = hex::ZHex::LoadHex(file);
  if (!image || image->Empty()) {
    console::Printf("The file is Null {}\r\n", file);
    // A file that cannot be loaded is the start's failure: the status reports why,
    // unless a job is running, whose record stays its own.
    if (!image) {
      std::lock_guard lk(mu_);
      if (!running_) rec_ = Record{kUpdateIdle, 0, image.error().Message()};
    }
    return r.Text();
  }
  // Only the lowest address range is flashed.
  hex::Segment first = image->Segments().front();

  std::lock_guard threadLock(threadMu_);
  std::shared_ptr<Chan<std::string>> cancel;
  std::uint64_t gen;
  Record previous;
  {
    std::lock_guard lk(mu_);
    if (stopped_ || running_) {
      console::Line("Image Update refused: a job is running");
      return r.Text();
    }
    previous = rec_;
    running_ = true;
    rec_ = Record{kUpdateConnect, 0, std::nullopt};
    gen = ++startedGen_;
    cancel_ = std::make_shared<Chan<std::string>>(0);
    cancel = cancel_;
  }
  // Replacing the handle joins the previous job's thread, which has already ended.
  auto started =
      StartThread(job_, [this, image = std::move(first), cancel, gen](std::stop_token st) mutable {
        run(st, std::move(image), std::move(cancel), gen);
      });
  if (!started) {
    // No job exists: undo the start, and free a cancel that already waits on the queue.
    {
      std::lock_guard lk(mu_);
      running_ = false;
      rec_ = previous;
      endedGen_ = gen;
    }
    ended_.notify_all();
    cancel->close();
    console::Line("Image Update refused: " + started.error().Message());
    return r.Text();
  }
  r.SetRc(0);
  return r.Text();
}

std::string ImageUpdate::ImageUpdateStatusRead(const std::string&) {
  console::Write("Update status\r\n");
  const Record rec = record();
  Reply r("updateStatus", "read");
  r.SetRc(rec.err ? 1 : 0);
  r.SetBody(Json{{"state", rec.state}, {"progress", rec.progress}, {"err", rec.err.value_or("")}});
  return r.Text();
}

std::string ImageUpdate::ImageUpdateCancelWrite(const std::string&) {
  std::shared_ptr<Chan<std::string>> cancel;
  std::uint64_t gen = 0;
  {
    std::lock_guard lk(mu_);
    if (!finished(rec_.state)) {
      cancel = cancel_;
      gen = startedGen_;
    }
  }
  // The rendezvous returns once the job took the request, or fails once the job has ended
  // (it closes its queue on the way out).
  const bool handed = cancel && cancel->send("cancel");
  if (handed) {
    std::unique_lock lk(mu_);
    ended_.wait_for(lk, kCancelSettle, [&] { return endedGen_ >= gen; });
  }
  const Record rec = record();
  Reply r("updateCancel", "write");
  r.SetRc(handed ? 0 : 1);
  const std::string text =
      handed ? std::string("Has been Canceled") : rec.err.value_or("Update no Start");
  r.SetBody(Json{{"state", rec.state}, {"progress", rec.progress}, {"err", text}});
  return r.Text();
}

void ImageUpdate::Stop() {
  std::lock_guard threadLock(threadMu_);
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  if (job_.joinable()) {
    job_.request_stop();
    job_.join();
  }
}

void ImageUpdate::run(std::stop_token stop, hex::Segment image,
                      std::shared_ptr<Chan<std::string>> cancel, std::uint64_t gen) {
  NameThisThread("update-job");
  const state::CauseScope cause("update job");
  dev_.Link().StateSink().Publish(state::UpdateStateChanged(kUpdateConnect, 0, ""));
  console::Line("Image Update Start");
  const std::uint32_t address = image.Address;
  const auto length = static_cast<std::uint32_t>(image.Data.size());
  std::uint32_t remaining = length;
  std::uint32_t offset = 0;
  float share = 0;  // written share of 800, accumulated in single precision

  bool done = false;
  while (!done) {
    // A stop (owner shutdown) ends the job the way a cancel does.
    if (stop.stop_requested() || cancel->try_recv()) {
      setState(kUpdateCancel);
      console::Line("Image Update Cancel");
      break;
    }
    // A mode switch cut short by a stop is not a device failure; the next pass ends the job.
    const auto failUnlessStopped = [&](std::string msg) {
      if (stop.stop_requested()) return;
      fail(std::move(msg));
      done = true;
    };
    switch (record().state) {
      case kUpdateConnect:
        console::Line("Image Update Connect");
        if (!dev_.Link().AutoConnect()) {
          failUnlessStopped("Connect Fail");
          break;
        }
        setProgress(kProgressConnected);
        setState(kUpdateJumpBoot);
        break;
      case kUpdateJumpBoot:
        console::Line("Image Update Jump Boot");
        setProgress(record().progress + kProgressStep);
        if (ImageModeSet(dev_, kModeBootLoader, stop) != 0) {
          failUnlessStopped("Mode Jump Boot Fail");
          break;
        }
        setState(kUpdateErase);
        break;
      case kUpdateErase:
        console::Line("Image Update ERASE");
        if (ImageEraseWriteFunc(dev_, address, length) != 0) {
          failUnlessStopped("Erase Fail");
          break;
        }
        setProgress(record().progress + kProgressStep);
        setState(kUpdateWriteData);
        break;
      case kUpdateWriteData: {
        console::Line("Image Update WRITE DATA");
        const std::uint32_t blockLen = remaining > kBlock ? kBlock : remaining;
        if (remaining > kBlock) remaining -= kBlock;
        const std::uint32_t blockOff = offset;
        offset += blockLen;
        const ByteView block(image.Data.data() + blockOff, blockLen);
        const std::int64_t rc = ImageDataWriteFunc(dev_, address, length, blockOff, block);
        console::Printf("data write address {:x}, {}/{}\r\n", address, blockOff, length);
        if (rc != 0) {
          failUnlessStopped(
              fmt::format("Write Fail address {:x}, len {}, off {}", address, length, blockOff));
          break;
        }
        share = AddBlockShare(share, blockLen, length);
        setProgress(DataProgress(share));
        console::Printf("data write address {:x}, {}/{}, per {:f}%\r\n", address, blockOff, length,
                        share);
        if (offset >= length) {
          console::Write("Data Write Done\r\n");
          setProgress(kProgressDataDone);
          setState(kUpdateJumpApp);
        }
        break;
      }
      case kUpdateJumpApp:
        console::Line("Image Update Jump APP");
        if (ImageModeSet(dev_, kModeApplication, stop) != 0) {
          failUnlessStopped("Mode Jump APP Fail");
          break;
        }
        setProgress(kProgressDone);
        setState(kUpdateDone);
        break;
      default:  // kUpdateDone
        console::Line("Image Update Done");
        done = true;
        break;
    }
  }

  {
    std::lock_guard lk(mu_);
    running_ = false;
    endedGen_ = gen;
  }
  ended_.notify_all();
  cancel->close();
}

ImageUpdate::Record ImageUpdate::record() const {
  std::lock_guard lk(mu_);
  return rec_;
}

// The record's changes are reported under its lock, so they reach watchers in order.

void ImageUpdate::setState(int state) {
  std::lock_guard lk(mu_);
  rec_.state = state;
  dev_.Link().StateSink().Publish(state::UpdateStateChanged(state, rec_.progress, ""));
}

void ImageUpdate::setProgress(int progress) {
  std::lock_guard lk(mu_);
  if (rec_.progress == progress) return;  // no change to report
  rec_.progress = progress;
  dev_.Link().StateSink().Publish(state::UpdateProgress(progress));
}

void ImageUpdate::fail(std::string msg) {
  std::lock_guard lk(mu_);
  rec_.err = msg;
  rec_.state = kUpdateIdle;
  dev_.Link().StateSink().Publish(
      state::UpdateStateChanged(kUpdateIdle, rec_.progress, std::move(msg)));
}

}  // namespace kelp::command
