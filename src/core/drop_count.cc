/*
 * Counts drops and prints the `what` format with the number not yet reported, which resets after
 * each line.
 */
#include "core/drop_count.h"

#include <fmt/format.h>

#include <utility>

#include "core/console.h"

namespace kelp {

DropCount::DropCount(std::string w, std::chrono::milliseconds i)
    : what(std::move(w)), interval(i) {}

void DropCount::Drop(Clock::time_point now) {
  ++total;
  ++unreported;
  // The first drop always prints because `reported` is still false; later drops wait a full
  // interval after the last line.
  if (reported && now - lastReport < interval) return;
  console::Line(fmt::format(fmt::runtime(what), unreported));
  unreported = 0;
  lastReport = now;
  reported = true;
}

}  // namespace kelp
