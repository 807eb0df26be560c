#pragma once

#include <string_view>

namespace kelp::mqtt {

// Topic names and filters as MQTT 3.1.1 defines them: levels separated by '/',
// '+' matching one whole level, '#' the rest of the topic including its parent level,
// and topics beginning with '$' hidden from filters that begin with a wildcard.
// Pure functions; thread-safe.

// A name a message can be published to: non-empty, no wildcard characters.
bool ValidTopicName(std::string_view name);

// A filter a client can subscribe to: non-empty, '+' only as a whole level, '#' only
// as the whole last level.
bool ValidTopicFilter(std::string_view filter);

// True when the valid `filter` matches the valid topic `name`.
bool TopicMatches(std::string_view filter, std::string_view name);

// Walks the levels of a topic or filter front to back; "a/" has the levels "a" and "".
struct LevelCursor {
  std::string_view rest;
  bool done = false;  // every level was returned

  explicit LevelCursor(std::string_view topic) : rest(topic) {}
  // Sets `level` to the next level; false once there is none left.
  bool Next(std::string_view& level);
};

}  // namespace kelp::mqtt
