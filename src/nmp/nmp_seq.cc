#include "nmp/nmp_seq.h"

#include <mutex>
#include <random>

namespace kelp::nmp {
namespace {

std::mutex seqMu;
bool seqSeeded = false;    // guarded by seqMu
std::uint8_t nextSeq = 0;  // guarded by seqMu

}  // namespace

std::uint8_t NextNmpSeq() {
  std::lock_guard lk(seqMu);
  if (!seqSeeded) {
    std::random_device rd;
    nextSeq = static_cast<std::uint8_t>(rd() & 0xFF);
    seqSeeded = true;
  }
  return nextSeq++;
}

}  // namespace kelp::nmp
