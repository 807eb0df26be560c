#pragma once

#include <string>
#include <vector>

namespace kelp {

// How console lines show a list: "[a b c]", each element rendered by `one`.
template <typename T, typename F>
std::string ListText(const std::vector<T>& v, F one) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += one(v[i]);
  }
  return out + "]";
}

inline std::string ListText(const std::vector<std::string>& v) {
  return ListText(v, [](const std::string& s) { return s; });
}

}  // namespace kelp
