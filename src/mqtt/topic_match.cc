/*
 * Splits topics and filters into '/' levels with LevelCursor, then uses it to validate names and
 * filters and to match a filter against a name level by level, working on string views without
 * recursion.
 */
#include "mqtt/topic_match.h"

namespace kelp::mqtt {

bool LevelCursor::Next(std::string_view& level) {
  if (done) return false;
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    // This is the last level. For "a/" the second call finds no slash in the empty rest, returns
    // "" and sets done.
    level = rest;
    rest = {};
    done = true;
  } else {
    level = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool ValidTopicName(std::string_view name) {
  return !name.empty() && name.find_first_of("+#") == std::string_view::npos;
}

bool ValidTopicFilter(std::string_view filter) {
  if (filter.empty()) return false;
  LevelCursor c(filter);
  std::string_view level;
  while (c.Next(level)) {
    // '#' is valid only when nothing follows it. "#/" still has an empty level after the '#', so
    // done is false.
    if (level == "#") return c.done;
    if (level != "+" && level.find_first_of("+#") != std::string_view::npos) return false;
  }
  return true;
}

bool TopicMatches(std::string_view filter, std::string_view name) {
  if (!name.empty() && name.front() == '$' && !filter.empty() &&
      (filter.front() == '+' || filter.front() == '#')) {
    return false;
  }
  LevelCursor f(filter), n(name);
  std::string_view fl, nl;
  while (f.Next(fl)) {
    if (fl == "#") return true;  // also matches the parent level: "a/#" matches "a"
    if (!n.Next(nl)) return false;
    if (fl != "+" && fl != nl) return false;
  }
  // Leftover name levels fail the match: "a/b" against "a/b/" leaves the empty level unconsumed.
  return !n.Next(nl);
}

}  // namespace kelp::mqtt
