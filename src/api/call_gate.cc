#include "api/call_gate.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "core/console.h"
#include "core/token_text.h"
#include "platform/file_read.h"

namespace kelp::api {
namespace {

// A token file holds one short line; anything much larger is not one.
constexpr std::size_t kMaxTokenFileBytes = 4096;

std::array<unsigned char, 32> DigestOf(std::string_view text) {
  std::array<unsigned char, 32> d{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

}  // namespace

Result<CallGate> CallGate::FromTokenFile(const std::string& path) {
  auto text = platform::ReadPrivateFile(path, kMaxTokenFileBytes);
  if (!text) return Error("token file " + text.error().Message());
  const std::string_view token = TokenOf(*text);
  if (token.empty()) return Error("token file " + path + ": empty first line");
  return WithToken(token);
}

CallGate CallGate::WithToken(std::string_view token) {
  CallGate g;
  g.expected_ = DigestOf("Bearer " + std::string(token));
  return g;
}

grpc::Status CallGate::Admit(const grpc::ServerContextBase& ctx, std::string_view method) const {
  if (!expected_) return grpc::Status::OK;
  // Digests have one length whatever was sent, so the comparison takes the same time
  // however much of a guess is right.
  bool admitted = false;
  const auto& md = ctx.client_metadata();
  for (auto [it, end] = md.equal_range("authorization"); it != end; ++it) {
    const auto presented = DigestOf(std::string_view(it->second.data(), it->second.size()));
    admitted |= CRYPTO_memcmp(presented.data(), expected_->data(), presented.size()) == 0;
  }
  if (admitted) return grpc::Status::OK;
  console::Printf("gRPC call {} from {} refused: no valid token\r\n", method, ctx.peer());
  return grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                      "this server wants the metadata \"authorization: Bearer <token>\"");
}

}  // namespace kelp::api
