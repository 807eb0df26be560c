/*
 * On POSIX the claim only sets the reuse-address option and returns its error; the port argument
 * is unused.
 */
#include "platform/listen_address.h"

namespace kelp::platform {

std::error_code ClaimListenAddress(asio::ip::tcp::acceptor& acceptor, std::uint16_t) {
  std::error_code ec;
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  return ec;
}

}  // namespace kelp::platform
