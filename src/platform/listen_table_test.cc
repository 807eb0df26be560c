#include "platform/listen_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelp::platform {
namespace {

// The local port field as Windows fills it on a little-endian machine: the port in
// network byte order in the low word; the high word is left over from elsewhere.
std::uint32_t field(std::uint16_t port, std::uint32_t highJunk = 0) {
  return highJunk << 16 | static_cast<std::uint32_t>(port >> 8 | (port & 0xFF) << 8);
}

TEST(ListenTable, RowPortReadsNetworkByteOrderAndIgnoresTheHighWord) {
  EXPECT_EQ(RowPort(field(1883)), 1883);
  EXPECT_EQ(RowPort(field(3490, 0xBEEF)), 3490);
  EXPECT_EQ(RowPort(field(5001)), 5001);
  EXPECT_EQ(RowPort(0x5B07), 1883);  // 1883 = 0x075B, stored as bytes 07 5B
}

TEST(ListenTable, AnyListenerOnThePortRefusesIt) {
  struct Case {
    const char* what;
    std::vector<ListenerRow> rows;
    std::uint16_t port;
    bool taken;
  };
  const Case cases[] = {
      {"empty table", {}, 1883, false},
      // mosquitto 2 on 127.0.0.1:1883 only, in the v4 table: a wildcard bind would
      // succeed beside it on Windows, so the table must refuse it.
      {"another program on loopback", {{field(1883), 4242}}, 1883, true},
      {"an IPv6 listener (::1 or [::])", {{field(3490), 77}}, 3490, true},
      {"this very process", {{field(5001), 1}}, 5001, true},
      {"other ports only",
       {{field(1884), 9}, {field(80), 4}, {field(443, 0xFFFF), 4}},
       1883,
       false},
      {"byte-swapped neighbour", {{field(0x5B07), 9}}, 1883, false},
      {"the free-port request", {{field(0), 9}}, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PortTaken(c.rows, c.port), c.taken) << c.what;
}

}  // namespace
}  // namespace kelp::platform
