#include "wire_writer.h"

#include <algorithm>
#include <thread>

namespace kelp::ampsim {

namespace {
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
      // A piece reaches the far end once the line has carried it.
      std::this_thread::sleep_until(line.Carry(part.size()));
    }
    if (!port.Write(part, kWriteTimeout)) ok = false;
    if (split > 0 && off + piece < bytes.size()) std::this_thread::sleep_for(kSplitPause);
  }
  return ok;
}

}  // namespace kelp::ampsim
