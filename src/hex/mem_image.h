#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::hex {

// One contiguous run of bytes of a memory image.
struct Segment {
  std::uint32_t Address = 0;
  Bytes Data;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// A sparse 32-bit byte memory: non-overlapping runs of bytes, listed in address order with
// touching runs joined into one segment. Filled by the Intel HEX loader and the EQ encoders.
// Owned by one caller; not thread-safe.
class MemImage {
 public:
  // Adds `data` at `address`. Refused, leaving the image unchanged, with "data segments
  // overlap" when any byte is already present, or when the run would pass the end of the
  // 32-bit address space. Adding nothing always succeeds and changes nothing.
  Result<void> Add(std::uint32_t address, ByteView data);

  // The segments in ascending address order; runs that touch are one segment.
  std::vector<Segment> Segments() const;

  bool Empty() const { return runs_.empty(); }

  // Console form: "[{Address:2886 Data:[2 255 221]} ...]".
  std::string Dump() const;

 private:
  // Keyed by start address. A run added right after another is appended to it at once;
  // a run added right before another stays separate until Segments() joins them, so
  // hostile orderings of input records never cost more than linear time.
  std::map<std::uint32_t, Bytes> runs_;
};

}  // namespace kelp::hex
