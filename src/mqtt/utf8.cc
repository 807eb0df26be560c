#include "core/utf8.h"

#include <string_view>

#include "mqtt/packet.h"

namespace kelp::mqtt {

bool ValidMqttUtf8(std::string_view s) {
  while (!s.empty()) {
    // The null character is not allowed in MQTT strings.
    const std::size_t n = s.front() == '\0' ? 0 : Utf8ScalarLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace kelp::mqtt
