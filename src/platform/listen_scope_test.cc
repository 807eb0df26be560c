/*
 * Checks that ParseListenScope accepts or rejects each spelling and yields the expected
 * ListenAddressTexts, and that OpenListeners binds real sockets for the loopback and wildcard
 * scopes and fails without leftovers on a taken port. The opening fixture resets the process-wide
 * scope in TearDown so later tests see the default Kind::All.
 */
#include "platform/listen_scope.h"

#include <gtest/gtest.h>

namespace kelp::platform {
namespace {

// One row of the parse table; `addresses` is empty when `ok` is false.
struct ScopeCase {
  const char* text;
  bool ok;
  std::vector<std::string> addresses;  // ListenAddressTexts for port 5001
};

class ListenScopeParse : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ListenScopeParse, GivesTheAddressesToBind) {
  const auto& c = GetParam();
  const auto scope = ParseListenScope(c.text);
  // Success must match `ok` exactly; a rejected value's message must name the variable.
  ASSERT_EQ(scope.has_value(), c.ok) << c.text;
  if (!c.ok) {
    EXPECT_NE(scope.error().Message().find(std::string("KELP_AMP_LISTEN=")), std::string::npos);
    return;
  }
  EXPECT_EQ(ListenAddressTexts(*scope, 5001), c.addresses) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ListenScopeParse,
    ::testing::Values(ScopeCase{"", true, {"[::]:5001"}}, ScopeCase{"all", true, {"[::]:5001"}},
                      ScopeCase{" ALL ", true, {"[::]:5001"}},
                      ScopeCase{"loopback", true, {"127.0.0.1:5001"}},
                      ScopeCase{"Loopback", true, {"127.0.0.1:5001"}},
                      ScopeCase{"192.168.1.20", true, {"192.168.1.20:5001", "127.0.0.1:5001"}},
                      ScopeCase{"fe80::1", true, {"[fe80::1]:5001", "127.0.0.1:5001"}},
                      ScopeCase{"127.0.0.1", true, {"127.0.0.1:5001"}},
                      ScopeCase{"::1", true, {"[::1]:5001", "127.0.0.1:5001"}},
                      // Host names would depend on a resolver at start-up; the wildcard
                      // is spelt "all".
                      ScopeCase{"myhost.local", false, {}}, ScopeCase{"0.0.0.0", false, {}},
                      ScopeCase{"::", false, {}}, ScopeCase{"192.168.1.300", false, {}}));

class ListenScopeOpen : public ::testing::Test {
 protected:
  void TearDown() override { SetListenScope({}); }
  asio::io_context io;
};

TEST_F(ListenScopeOpen, LoopbackBindsOnlyTheLoopbackAddress) {
  SetListenScope(*ParseListenScope("loopback"));
  std::vector<asio::ip::tcp::acceptor> acceptors;
  // Port 0 lets the system pick a free port, so the test never depends on a fixed one; a false
  // error code means success.
  ASSERT_FALSE(OpenListeners(io, 0, acceptors));
  ASSERT_EQ(acceptors.size(), 1u);
  EXPECT_EQ(acceptors[0].local_endpoint().address(), asio::ip::make_address("127.0.0.1"));
  // A nonzero port shows the acceptor reports the port the system picked.
  EXPECT_NE(acceptors[0].local_endpoint().port(), 0);
}

TEST_F(ListenScopeOpen, AllBindsTheWildcard) {
  std::vector<asio::ip::tcp::acceptor> acceptors;
  ASSERT_FALSE(OpenListeners(io, 0, acceptors));
  ASSERT_EQ(acceptors.size(), 1u);
  // Both the IPv6 wildcard and the IPv4 fallback report an unspecified address.
  EXPECT_TRUE(acceptors[0].local_endpoint().address().is_unspecified());
}

// A port another listener holds fails the whole set and leaves nothing open.
TEST_F(ListenScopeOpen, PortInUseFailsAndKeepsNothing) {
  // The default scope opens the wildcard on a free port.
  std::vector<asio::ip::tcp::acceptor> first;
  ASSERT_FALSE(OpenListeners(io, 0, first));
  const auto port = first[0].local_endpoint().port();
  // Loopback on the same port must fail because the wildcard already holds it, and `second` must
  // stay empty.
  SetListenScope(*ParseListenScope("loopback"));
  std::vector<asio::ip::tcp::acceptor> second;
  EXPECT_TRUE(OpenListeners(io, port, second));
  EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace kelp::platform
