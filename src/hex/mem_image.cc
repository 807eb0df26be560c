/*
 * Keeps a sparse memory as a map of byte runs keyed by start address. Add rejects data that passes
 * 2^32 or overlaps a neighbouring run, and merges only into the run that ends exactly where the
 * new data starts. Segments joins every run whose end meets the next start, and Dump formats those
 * joined segments.
 */
#include "hex/mem_image.h"

#include <fmt/format.h>

namespace kelp::hex {
namespace {
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

std::uint64_t end(const std::pair<const std::uint32_t, Bytes>& run) {
  return std::uint64_t{run.first} + run.second.size();
}
}  // namespace

Result<void> MemImage::Add(std::uint32_t address, ByteView data) {
  if (data.empty()) return Ok();
  // Computed in 64 bits: 0xFFFFFFFF plus 2 bytes is 0x100000001, which is past the limit, rather
  // than wrapping to 1.
  const std::uint64_t newEnd = std::uint64_t{address} + data.size();
  if (newEnd > kAddressSpace) return Error("data segment passes the end of the address space");
  // lower_bound gives the first run at or after address. Because runs never overlap, only that run
  // can hit the new tail, and only the run before it can hit the head.
  auto next = runs_.lower_bound(address);
  if (next != runs_.end() && next->first < newEnd) return Error("data segments overlap");
  if (next != runs_.begin()) {
    auto prev = std::prev(next);
    if (end(*prev) > address) return Error("data segments overlap");
    if (end(*prev) == address) {
      // Appending leaves the map key unchanged, so the runs stay sorted and disjoint.
      prev->second.insert(prev->second.end(), data.begin(), data.end());
      return Ok();
    }
  }
  runs_.emplace_hint(next, address, Bytes(data.begin(), data.end()));
  return Ok();
}

std::vector<Segment> MemImage::Segments() const {
  std::vector<Segment> out;
  for (const auto& run : runs_) {
    // Runs whose ends meet are joined here: {10,[1]} and {11,[2,3]} become {10,[1,2,3]}.
    if (!out.empty() && std::uint64_t{out.back().Address} + out.back().Data.size() == run.first) {
      out.back().Data.insert(out.back().Data.end(), run.second.begin(), run.second.end());
    } else {
      out.push_back(Segment{run.first, run.second});
    }
  }
  return out;
}

std::string MemImage::Dump() const {
  std::string out = "[";
  bool firstSeg = true;
  for (const Segment& s : Segments()) {
    if (!firstSeg) out += ' ';
    firstSeg = false;
    fmt::format_to(std::back_inserter(out), "{{Address:{} Data:[{}]}}", s.Address,
                   fmt::join(s.Data, " "));
  }
  out += ']';
  return out;
}

}  // namespace kelp::hex
