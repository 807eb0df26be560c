// The firmware update job (read code 7, "updateStart", "updateStatus", "updateCancel") and
// the mode switch it uses, against the simulated amplifier.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "channel_fixture.h"
#include "command/image_ops.h"
#include "command/update_progress.h"
#include "core/console.h"
#include "core/json_doc.h"
#include "core/thread_start.h"

namespace kelp::command::testing {
namespace {

using namespace std::chrono_literals;

// Load address for most images. The write-failure text in StepFailures shows it printed in hex as
// 8004000.
constexpr std::uint32_t kBase = 0x08004000;

// Builds n bytes at address where byte i is (i * 13 + 1) mod 256: i = 0 gives 1, i = 20 gives 5.
// Flashed data is compared against it.
hex::Segment pattern(std::uint32_t address, std::size_t n) {
  hex::Segment s{address, Bytes(n)};
  for (std::size_t i = 0; i < n; ++i) s.Data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return s;
}

// rc is the reply's top-level return code; state, progress and err come from its body.
struct Status {
  std::int64_t rc, state, progress;
  std::string err;
};

// Status and cancel replies share this body layout, so one parser serves both.
Status parseStatus(const std::string& reply) {
  const JsonDoc doc = JsonDoc::Parse(reply);
  return {doc.Get("rc").Int(), doc.Get("body.state").Int(), doc.Get("body.progress").Int(),
          doc.Get("body.err").Text()};
}

class UpdateTest : public ChannelTest {
 protected:
  // Every update method travels as a read code 7 frame; only the method and type inside the JSON
  // differ.
  std::string StatusReply() { return Read(7, R"({"method":"updateStatus","type":"read"})"); }
  Status CurrentStatus() { return parseStatus(StatusReply()); }
  // file is pasted into the JSON unescaped, so the path must not contain quotes or backslashes.
  std::string Start(const std::string& file) {
    return Read(7, R"({"method":"updateStart","type":"write","body":{"file":")" + file + R"("}})");
  }
  std::string Cancel() { return Read(7, R"({"method":"updateCancel","type":"write"})"); }

  // Polls the status until the job has ended (state 0, 7 or 8) or 30 s have passed.
  Status WaitForEnd() {
    // The deadline bounds a hung job. The last status is returned either way, so the callers'
    // state checks fail instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    Status s = CurrentStatus();
    while ((s.state != 0 && s.state != 7 && s.state != 8) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      s = CurrentStatus();
    }
    return s;
  }

  // Records the progress the job reports before each of its exchanges (taken on the job's
  // own thread, in the order the exchanges start).
  void RecordProgress() {
    const std::thread::id testThread = std::this_thread::get_id();
    link->SetSesnHook([this, testThread] {
      // The test thread's own calls (polls, starts, cancels) also pass through GetSesn. Skipping
      // them leaves only exchanges made on other threads recorded.
      if (std::this_thread::get_id() == testThread) return;
      // Read inside the hook, before the exchange is sent, so the value is the progress the job
      // had reached at that point.
      const Status s = CurrentStatus();
      std::lock_guard lk(mu);
      seen.push_back(s.progress);
    });
  }
  // Collapses runs of equal values, so several exchanges at one progress figure count once: 100,
  // 100, 150 becomes 100, 150.
  std::vector<std::int64_t> SeenProgress() {
    std::lock_guard lk(mu);
    std::vector<std::int64_t> distinct;
    for (std::int64_t p : seen) {
      if (distinct.empty() || distinct.back() != p) distinct.push_back(p);
    }
    return distinct;
  }

  std::mutex mu;
  std::vector<std::int64_t> seen;  // guarded by mu
};

TEST_F(UpdateTest, StatusAndCancelBeforeAnyStart) {
  StartSim();
  EXPECT_EQ(
      StatusReply(),
      R"({"method":"updateStatus","type":"readRsp","rc":0,"body":{"state":0,"progress":0,"err":""}})");
  EXPECT_EQ(
      Cancel(),
      R"({"method":"updateCancel","type":"writeRsp","rc":1,"body":{"state":0,"progress":0,"err":"Update no Start"}})");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(UpdateTest, WritesTheImageInBlocksWithProgress) {
  struct Case {
    std::size_t size;
    std::vector<std::int64_t> offsets, lengths, progress;
  };
  // The 1000-byte image splits into three full 256-byte blocks and a 232-byte tail. The progress
  // figures fit 150 + 800 × written share, truncated: after 256 of 1000 bytes, 150 + 204.8 gives
  // 354. A single 256-byte block reaches 950 at once.
  const Case cases[] = {
      {1000, {0, 256, 512, 768}, {256, 256, 256, 232}, {100, 150, 354, 559, 764, 950}},
      {256, {0}, {256}, {100, 150, 950}},
  };
  StartSim();
  // Both cases share one simulator, whose request log keeps growing; dataSeen marks where this
  // case's block writes begin.
  std::size_t dataSeen = 0;
  for (const Case& c : cases) {
    {
      std::lock_guard lk(mu);
      // Cleared under mu to keep the guarded-by rule before the new job can append.
      seen.clear();
    }
    RecordProgress();
    const hex::Segment img = pattern(kBase, c.size);
    EXPECT_EQ(Start(WriteHexFile("fw.hex", {img})),
              R"({"method":"updateStart","type":"writeRsp","rc":0})");
    const Status end = WaitForEnd();
    // Removed once the job has ended, so nothing is appended while SeenProgress reads the list.
    link->SetSesnHook(nullptr);
    EXPECT_EQ(end.state, 7) << c.size;
    EXPECT_EQ(end.progress, 1000) << c.size;
    EXPECT_EQ(end.rc, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(SeenProgress(), c.progress) << c.size;

    const auto writes = Requests(kImageGroup, 2);
    // Each block write carries the whole image's address and length plus its own offset. The data
    // pieces, joined in order, must give back the image exactly.
    ASSERT_EQ(writes.size(), dataSeen + c.offsets.size()) << c.size;
    Bytes flashed;
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      const auto& w = writes[dataSeen + i];
      EXPECT_EQ(w.Int("addr"), kBase);
      EXPECT_EQ(w.Int("len"), static_cast<std::int64_t>(c.size));
      EXPECT_EQ(w.Int("off"), c.offsets[i]);
      const Bytes data = w.ByteString("data").value_or(Bytes{});
      EXPECT_EQ(static_cast<std::int64_t>(data.size()), c.lengths[i]);
      flashed.insert(flashed.end(), data.begin(), data.end());
    }
    EXPECT_EQ(flashed, img.Data);
    dataSeen = writes.size();
  }
  // Per job: boot loader, erase, blocks, application, in that order.
  const auto erases = Requests(kImageGroup, 1);
  // One erase per job, each covering the whole image; the first starts at kBase with the first
  // image's 1000 bytes.
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(erases[0].Int("addr"), kBase);
  EXPECT_EQ(erases[0].Int("len"), 1000);
  std::vector<std::int64_t> modes;
  // Group-0 requests with op 2 are the mode switches. 2, 1, 2, 1 means boot loader then
  // application, once for each job.
  for (const auto& r : Requests(kImageGroup, 0)) {
    if (r.op == 2) modes.push_back(*r.Int("session"));
  }
  EXPECT_EQ(modes, (std::vector<std::int64_t>{2, 1, 2, 1}));
  // Each job connects once, so two jobs make two AutoConnect calls.
  EXPECT_EQ(link->AutoConnects(), 2);
}

TEST_F(UpdateTest, OnlyTheLowestRangeIsFlashed) {
  StartSim();
  // The high-address segment is listed first; the job still takes the one at 0x1000.
  const std::string file = WriteHexFile("two.hex", {pattern(0x9000, 40), pattern(0x1000, 300)});
  {
    console::Capture cap;
    EXPECT_EQ(Start(file), R"({"method":"updateStart","type":"writeRsp","rc":0})");
    // The start echoes the file path to the console, and Capture collects it for this check.
    EXPECT_NE(cap.Text().find("update File:  " + file + "\n"), std::string::npos) << cap.Text();
  }
  EXPECT_EQ(WaitForEnd().state, 7);
  const auto erases = Requests(kImageGroup, 1);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(erases[0].Int("addr"), 0x1000);
  EXPECT_EQ(erases[0].Int("len"), 300);
  for (const auto& w : Requests(kImageGroup, 2)) EXPECT_EQ(w.Int("addr"), 0x1000);
  // 300 bytes make one 256-byte block and a 44-byte tail, hence two writes.
  EXPECT_EQ(Requests(kImageGroup, 2).size(), 2u);
}

TEST_F(UpdateTest, StartRefusals) {
  StartSim();
  const std::string refused = R"({"method":"updateStart","type":"writeRsp","rc":1})";
  // Refusals covered: no body, a body that is a string rather than an object, a missing file, a
  // hex file with no segments and a one-record file the loader rejects.
  EXPECT_EQ(Read(7, R"({"method":"updateStart","type":"write"})"), refused);
  EXPECT_EQ(Read(7, R"({"method":"updateStart","type":"write","body":"{oops"})"), refused);
  EXPECT_EQ(Start(TempPath("missing.hex")), refused);
  EXPECT_EQ(Start(WriteHexFile("empty.hex", {})), refused);
  { std::ofstream(TempPath("bad.hex")) << ":0400000001020304F1\n"; }
  EXPECT_EQ(Start(TempPath("bad.hex")), refused);
  // Every refusal happens before any link traffic: state stays 0, no request reaches the simulator
  // and AutoConnect is never called.
  EXPECT_EQ(CurrentStatus().state, 0);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(link->AutoConnects(), 0);
}

// A job thread the system cannot create leaves no job behind: the start is refused, the
// record stays as it was, a cancel answers at once and the next start runs.
TEST_F(UpdateTest, FailedJobThreadStartLeavesNoJobBehind) {
  StartSim();
  const std::string fw = WriteHexFile("fw.hex", {pattern(kBase, 256)});
  // Only the next thread creation fails, so the second start below can spawn its job normally.
  FailNextThreadStarts(1);
  EXPECT_EQ(Start(fw), R"({"method":"updateStart","type":"writeRsp","rc":1})");
  // Unlike the FIFO refusal, this failed start leaves no error text in the record.
  const Status idle = CurrentStatus();
  EXPECT_EQ(idle.state, 0);
  EXPECT_EQ(idle.err, "");
  EXPECT_EQ(
      Cancel(),
      R"({"method":"updateCancel","type":"writeRsp","rc":1,"body":{"state":0,"progress":0,"err":"Update no Start"}})");
  EXPECT_EQ(Start(fw), R"({"method":"updateStart","type":"writeRsp","rc":0})");
  EXPECT_EQ(WaitForEnd().state, 7);
}

// Only regular files are loaded: a FIFO would block the start for ever. The refusal is
// the failure text the status reports.
TEST_F(UpdateTest, StartRefusesWhatIsNoRegularFile) {
  StartSim();
  const std::string fifo = TempPath("fw.hex");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Start runs on its own thread, so a start stuck opening the FIFO cannot stall the test past the
  // 10 s wait.
  auto started = std::async(std::launch::async, [&] { return Start(fifo); });
  if (started.wait_for(10s) != std::future_status::ready) {
    // Opening the write end lets a reader blocked in open return. Without it, the future's
    // destructor, which waits for the async task, would hang the test.
    const int w = ::open(fifo.c_str(), O_WRONLY);  // frees the blocked start
    if (w >= 0) ::close(w);
    FAIL() << "the start blocked on a FIFO";
  }
  EXPECT_EQ(started.get(), R"({"method":"updateStart","type":"writeRsp","rc":1})");
  const Status s = CurrentStatus();
  EXPECT_EQ(s.rc, 1);
  EXPECT_EQ(s.state, 0);
  // The refused start still records rc 1 and the reason in the status, while state stays 0.
  EXPECT_EQ(s.err, fifo + ": not a regular file");
  EXPECT_EQ(link->AutoConnects(), 0);
}

// A second start while a job runs is refused; the running job is not disturbed.
TEST_F(UpdateTest, SecondStartWhileRunningIsRefused) {
  StartSim();
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool reached = false, released = false;
  const std::thread::id testThread = std::this_thread::get_id();
  // Holds the job thread at its first exchange until released. The 10 s limits keep a broken job
  // from freezing the test.
  link->SetSesnHook([&] {
    if (std::this_thread::get_id() == testThread) return;
    std::unique_lock lk(gateMu);
    reached = true;
    gateCv.notify_all();
    gateCv.wait_for(lk, 10s, [&] { return released; });
  });
  const std::string file = WriteHexFile("fw.hex", {pattern(kBase, 600)});
  EXPECT_EQ(Start(file), R"({"method":"updateStart","type":"writeRsp","rc":0})");
  {
    std::unique_lock lk(gateMu);
    // Once reached is set, the job thread is inside its first exchange, so the second start meets
    // a running job.
    ASSERT_TRUE(gateCv.wait_for(lk, 10s, [&] { return reached; }));
  }
  EXPECT_EQ(Start(file), R"({"method":"updateStart","type":"writeRsp","rc":1})");
  {
    std::lock_guard lk(gateMu);
    // released is set under gateMu so the hook's predicate cannot miss it between its check and
    // its wait.
    released = true;
  }
  gateCv.notify_all();
  const Status end = WaitForEnd();
  link->SetSesnHook(nullptr);
  EXPECT_EQ(end.state, 7);
  EXPECT_EQ(Requests(kImageGroup, 1).size(), 1u);  // one erase: one job
  // Once it has ended, a new start is accepted.
  EXPECT_EQ(Start(file), R"({"method":"updateStart","type":"writeRsp","rc":0})");
  EXPECT_EQ(WaitForEnd().state, 7);
}

TEST_F(UpdateTest, CancelDuringDataEndsAfterTheBlockUnderWay) {
  // The simulator is slowed so the job is still part-way through its blocks when the cancel
  // arrives.
  StartSim({"--slow", "15"});
  // 40 full 256-byte blocks.
  constexpr std::size_t kSize = 40 * 256;
  std::thread canceller;
  std::string cancelReply;
  std::size_t dataWrites = 0;
  const std::thread::id testThread = std::this_thread::get_id();
  // m guards canceller and dataWrites, which the hook sets on the job thread and the test reads.
  std::mutex m;
  link->SetSesnHook([&] {
    if (std::this_thread::get_id() == testThread) return;
    std::lock_guard lk(m);
    // The job's second block write: hand the cancel in from another thread.
    if (CurrentStatus().state == 4 && ++dataWrites == 2)
      canceller = std::thread([&] { cancelReply = Cancel(); });
  });
  EXPECT_EQ(Start(WriteHexFile("fw.hex", {pattern(kBase, kSize)})),
            R"({"method":"updateStart","type":"writeRsp","rc":0})");
  const Status end = WaitForEnd();
  {
    std::lock_guard lk(m);
    // The hook must have launched the canceller before the job ended; join on a thread that was
    // never started would throw.
    ASSERT_TRUE(canceller.joinable());
  }
  canceller.join();
  link->SetSesnHook(nullptr);

  const std::size_t blocks = Requests(kImageGroup, 2).size();
  ASSERT_GE(blocks, 2u);
  // At least the two blocks begun before the cancel, but fewer than all 40: the job stopped after
  // the block under way.
  ASSERT_LT(blocks, 40u);
  float share = 0;
  // Expected progress is rebuilt with the progress helpers from the real block count, so the check
  // holds wherever the cancel landed.
  for (std::size_t i = 0; i < blocks; ++i) share = AddBlockShare(share, 256, kSize);
  const int progress = DataProgress(share);
  EXPECT_EQ(end.state, 8);
  EXPECT_EQ(end.progress, progress);
  // The status afterwards has an empty err; the cancel text appears only in the cancel reply,
  // which already shows state 8 and the final progress.
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(cancelReply,
            R"({"method":"updateCancel","type":"writeRsp","rc":0,"body":{"state":8,"progress":)" +
                std::to_string(progress) + R"(,"err":"Has been Canceled"}})");
  // No switch back to the application after a cancel.
  std::vector<std::int64_t> modes;
  for (const auto& r : Requests(kImageGroup, 0)) {
    if (r.op == 2) modes.push_back(*r.Int("session"));
  }
  EXPECT_EQ(modes, (std::vector<std::int64_t>{2}));
  // A finished job takes no cancel.
  EXPECT_EQ(parseStatus(Cancel()).rc, 1);
}

TEST_F(UpdateTest, StepFailures) {
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::int64_t progress;
    std::string err;
  };
  // Each fault hits one step. progress is the figure reached when that step failed (0 before
  // connecting, 100 in the boot switch and in the erase, 150 at the first block), and err names
  // the step. The write text prints the address in hex without leading zeros, and len and off in
  // decimal.
  const Case cases[] = {
      {"connect", [this] { link->SetAutoConnectFails(true); }, 0, "Connect Fail"},
      {"boot", [this] { Control("stuck-session on"); }, 100, "Mode Jump Boot Fail"},
      {"erase", [this] { Control("rc 5 2 1"); }, 100, "Erase Fail"},
      {"write", [this] { Control("rc 3 2 2"); }, 150,
       "Write Fail address 8004000, len 1000, off 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh simulator per case, torn down at the end of the loop, so one case's fault never
    // reaches the next.
    StartSim();
    c.fault();
    EXPECT_EQ(Start(WriteHexFile("fw.hex", {pattern(kBase, 1000)})),
              R"({"method":"updateStart","type":"writeRsp","rc":0})");
    // A failed job ends in state 0 like an idle record but keeps rc 1 with its progress and err,
    // and a later cancel is refused with that same body.
    EXPECT_EQ(WaitForEnd().state, 0);
    EXPECT_EQ(StatusReply(),
              R"({"method":"updateStatus","type":"readRsp","rc":1,"body":{"state":0,"progress":)" +
                  std::to_string(c.progress) + R"(,"err":")" + c.err + R"("}})");
    EXPECT_EQ(Cancel(),
              R"({"method":"updateCancel","type":"writeRsp","rc":1,"body":{"state":0,"progress":)" +
                  std::to_string(c.progress) + R"(,"err":")" + c.err + R"("}})");
    // After a failure the amplifier is not switched back to its application.
    for (const auto& r : Requests(kImageGroup, 0)) {
      if (r.op == 2) {
        EXPECT_EQ(r.Int("session"), 2);
      }
    }
    TearDown();
  }
}

TEST_F(UpdateTest, FailedSwitchBackToApplication) {
  StartSim();
  // The switch back to the application gets a device error; the boot loader switch works.
  const std::thread::id testThread = std::this_thread::get_id();
  link->SetSesnHook([&] {
    if (std::this_thread::get_id() == testThread) return;
    // The device error is injected only once the job reports state 6, ahead of the switch back, so
    // the earlier boot loader switch still succeeds.
    if (CurrentStatus().state == 6) (void)sim->Control("rc 6 2 0");
  });
  EXPECT_EQ(Start(WriteHexFile("fw.hex", {pattern(kBase, 300)})),
            R"({"method":"updateStart","type":"writeRsp","rc":0})");
  const Status end = WaitForEnd();
  link->SetSesnHook(nullptr);
  EXPECT_EQ(end.state, 0);
  // The failure leaves progress at 950, the figure reached after the last block.
  EXPECT_EQ(end.progress, 950);
  EXPECT_EQ(end.err, "Mode Jump APP Fail");
}

TEST_F(UpdateTest, StopEndsARunningJob) {
  StartSim({"--slow", "20"});
  EXPECT_EQ(Start(WriteHexFile("fw.hex", {pattern(kBase, 64 * 256)})),
            R"({"method":"updateStart","type":"writeRsp","rc":0})");
  // The status read right after Stop already shows 8, so the job has ended by the time Stop
  // returns; later starts are refused.
  channel->Stop();
  const Status s = CurrentStatus();
  EXPECT_EQ(s.state, 8);
  EXPECT_EQ(Start(WriteHexFile("fw.hex", {pattern(kBase, 256)})),
            R"({"method":"updateStart","type":"writeRsp","rc":1})");
}

TEST_F(ChannelTest, ModeSetConfirmsTheReportedMode) {
  // The simulator sits at session 2 and ignores switches, so asking for the application fails
  // while asking for the boot loader is confirmed.
  StartSim({"--session", "2", "--stuck-session"});
  Device dev(*link, FastTiming());
  console::Capture cap;
  // A failed confirmation returns 1 and prints a failure line with the mode that came back.
  EXPECT_EQ(ImageModeSet(dev, kModeApplication), 1);
  EXPECT_NE(cap.Text().find("Mode set Fail:  1\n"), std::string::npos);
  EXPECT_EQ(ImageModeSet(dev, kModeBootLoader), 0);
}

}  // namespace
}  // namespace kelp::command::testing
