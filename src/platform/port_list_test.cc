/*
 * Exercises the KELP_AMP_SERIAL_PORTS override with POSIX setenv; TearDown unsets it so later
 * tests see the system list.
 */
#include "platform/port_list.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelp::platform {
namespace {

class PortListEnv : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kSerialPortsEnv); }
};

TEST_F(PortListEnv, OverrideListsEveryPathAsUsbInOrder) {
  ::setenv(kSerialPortsEnv, "/dev/pts/7, /tmp/none,,COM3 ", 1);
  const PortListing l = GetDetailedPortsList();
  EXPECT_FALSE(l.error);
  ASSERT_EQ(l.ports.size(), 3u);
  EXPECT_EQ(l.ports[0].Name, "/dev/pts/7");
  EXPECT_EQ(l.ports[1].Name, "/tmp/none");
  EXPECT_EQ(l.ports[2].Name, "COM3");
  for (const auto& p : l.ports) EXPECT_TRUE(p.IsUSB);
  EXPECT_EQ(Describe({l.ports[0]}),
            "[{Name:/dev/pts/7 IsUSB:true VID: PID: SerialNumber: Product:}]");
}

TEST_F(PortListEnv, EmptyOverrideMeansTheSystemList) {
  ::setenv(kSerialPortsEnv, "", 1);
  const PortListing l = GetDetailedPortsList();
  // Whatever this machine has; pseudo-terminals never count as USB ports.
  for (const auto& p : l.ports) EXPECT_FALSE(p.Name.empty());
}

}  // namespace
}  // namespace kelp::platform
