#include "wire_writer.h"

#include <algorithm>
#include <thread>

namespace kelp::ampsim {

namespace {
// 115200 baud, 10 bit times per byte (start, 8 data, stop).
constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);
// Paced output goes out in pieces this large, so the far end sees bytes trickle in.
constexpr std::size_t kPacedPiece = 16;
}  // namespace

bool WireWriter::Send(ByteView bytes) {
  const int split = faults.Get().splitBytes;
  std::size_t piece = bytes.size();
  if (split > 0) piece = static_cast<std::size_t>(split);
  if (pace) piece = std::min(piece, kPacedPiece);
  if (piece == 0) return true;

  std::lock_guard lk(mu);
  bool ok = true;
  for (std::size_t off = 0; off < bytes.size(); off += piece) {
    const ByteView part = bytes.subspan(off, std::min(piece, bytes.size() - off));
    if (pace) {
      // Bytes leave no earlier than the line can carry them.
      const auto now = Clock::now();
      if (lineFree > now) std::this_thread::sleep_until(lineFree);
      lineFree = std::max(lineFree, now) + kByteTime * part.size();
    }
    if (!port.Write(part, kWriteTimeout)) ok = false;
    if (split > 0 && off + piece < bytes.size()) std::this_thread::sleep_for(kSplitPause);
  }
  return ok;
}

}  // namespace kelp::ampsim
