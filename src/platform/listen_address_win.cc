#include <winsock2.h>

#include "platform/listen_address.h"

namespace kelp::platform {

std::error_code ClaimListenAddress(asio::ip::tcp::acceptor& acceptor) {
  std::error_code ec;
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true),
                      ec);
  return ec;
}

}  // namespace kelp::platform
