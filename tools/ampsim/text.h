#pragma once

#include <string_view>

namespace kelp::ampsim {

// The text without leading blanks and tabs, and without trailing blanks, tabs and
// carriage returns (command lines typed on a terminal).
inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace kelp::ampsim
