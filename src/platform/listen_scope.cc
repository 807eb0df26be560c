/*
 * Holds the process-wide listen scope behind a mutex and turns it into bound acceptors.
 * ParseListenScope maps the environment text to a ListenScope, SetListenScope stores it, and
 * OpenListeners reads it once, asks Endpoints for the ordered addresses and hands each to OpenOne,
 * which opens, claims, binds and listens. ListenAddressTexts renders the same Endpoints list as
 * text, so the text form and the acceptors name the same addresses.
 */
#include "platform/listen_scope.h"

#include <fmt/format.h>

#include <asio/ip/v6_only.hpp>
#include <mutex>

#include "platform/listen_address.h"

namespace kelp::platform {
namespace {

std::mutex scopeMu;
// Default-constructed as Kind::All, so a process that never calls SetListenScope binds the
// wildcard.
ListenScope currentScope;  // guarded by scopeMu

// The extra endpoint of an Address scope is always this IPv4 address, even for an IPv6 address
// such as ::1.
const asio::ip::address kLoopback = asio::ip::address_v4::loopback();

// ASCII-only case-insensitive comparison: "ALL" and "Loopback" match; other bytes must be
// identical.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips only spaces and tabs, not newlines.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The endpoints to bind, in order; the first one "all" is the dual-stack wildcard.
std::vector<asio::ip::tcp::endpoint> Endpoints(const ListenScope& scope, std::uint16_t port) {
  switch (scope.kind) {
    case ListenScope::Kind::All:
      return {asio::ip::tcp::endpoint(asio::ip::tcp::v6(), port)};
    case ListenScope::Kind::Loopback:
      return {asio::ip::tcp::endpoint(kLoopback, port)};
    case ListenScope::Kind::Address:
      break;
  }
  if (scope.address == kLoopback) return {asio::ip::tcp::endpoint(kLoopback, port)};
  return {asio::ip::tcp::endpoint(scope.address, port), asio::ip::tcp::endpoint(kLoopback, port)};
}

// Opens, claims, binds and listens one acceptor. The wildcard is tried as a dual-stack
// IPv6 socket first and as IPv4 where the host has no IPv6.
std::error_code OpenOne(asio::ip::tcp::acceptor& acceptor, asio::ip::tcp::endpoint ep,
                        bool wildcard) {
  std::error_code ec;
  acceptor.open(ep.protocol(), ec);
  // Clearing v6_only lets the IPv6 wildcard also accept IPv4 connections.
  if (!ec && wildcard) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec && wildcard) {
    std::error_code ignored;
    acceptor.close(ignored);
    ep = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), ep.port());
    ec.clear();
    acceptor.open(ep.protocol(), ec);
  }
  // The claim runs before the bind because the reuse option only affects a later bind, and the
  // Windows claim must refuse a port before binding.
  if (!ec) ec = ClaimListenAddress(acceptor, ep.port());
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Any failed step closes the acceptor, so none stays open but unbound.
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

Result<ListenScope> ParseListenScope(std::string_view text) {
  text = Trim(text);
  if (text.empty() || SameText(text, "all")) return ListenScope{};
  if (SameText(text, "loopback")) return ListenScope{ListenScope::Kind::Loopback, {}};
  std::error_code ec;
  const auto addr = asio::ip::make_address(std::string(text), ec);
  if (ec || addr.is_unspecified())
    return Unexpected(Error(fmt::format(
        "{}={}: not \"all\", \"loopback\" or an IP address of this machine", kListenEnv, text)));
  return ListenScope{ListenScope::Kind::Address, addr};
}

void SetListenScope(const ListenScope& scope) {
  std::lock_guard lk(scopeMu);
  currentScope = scope;
}

ListenScope CurrentListenScope() {
  std::lock_guard lk(scopeMu);
  return currentScope;
}

std::vector<std::string> ListenAddressTexts(const ListenScope& scope, std::uint16_t port) {
  std::vector<std::string> out;
  for (const auto& ep : Endpoints(scope, port)) {
    const auto& a = ep.address();
    out.push_back(a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), port)
                            : fmt::format("{}:{}", a.to_string(), port));
  }
  return out;
}

std::error_code OpenListeners(asio::io_context& io, std::uint16_t port,
                              std::vector<asio::ip::tcp::acceptor>& out) {
  // The scope is copied once, so all endpoints of one call come from the same scope.
  const ListenScope scope = CurrentListenScope();
  std::vector<asio::ip::tcp::acceptor> opened;
  for (auto ep : Endpoints(scope, port)) {
    // Every endpoint after the first takes the port the first acceptor actually got, so port 0
    // gives all addresses one ephemeral port.
    if (!opened.empty()) {
      std::error_code ec;
      const auto first = opened.front().local_endpoint(ec);
      if (ec) return ec;
      ep.port(first.port());
    }
    // Acceptors live in the local vector; an early return destroys it, closing what was opened,
    // and leaves `out` untouched.
    asio::ip::tcp::acceptor& acceptor = opened.emplace_back(io);
    if (const auto ec = OpenOne(acceptor, ep, scope.kind == ListenScope::Kind::All)) return ec;
  }
  // Only a complete set is appended, after whatever `out` already holds.
  for (auto& a : opened) out.push_back(std::move(a));
  return {};
}

}  // namespace kelp::platform
