/*
 * Splits dotted paths into components, honouring backslash escapes, and reads a component as an
 * array index for the path walks of JsonValue::Get and JsonWriter::Set.
 */
#include "core/json_path.h"

#include <charconv>

namespace kelp {

std::vector<std::string> SplitJsonPath(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::string cur;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // A backslash at the very end has nothing to escape and is kept as itself; "a..b" yields an
    // empty middle component.
    if (c == '\\' && i + 1 < path.size()) {
      cur += path[++i];
    } else if (c == '.') {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

std::optional<std::size_t> JsonPathIndex(std::string_view component) {
  if (component.empty()) return std::nullopt;
  std::size_t index = 0;
  auto [ptr, ec] = std::from_chars(component.data(), component.data() + component.size(), index);
  // Signs, spaces and values beyond size_t fail here, so "-1" and "+1" give no index.
  if (ec != std::errc() || ptr != component.data() + component.size()) return std::nullopt;
  return index;
}

}  // namespace kelp
