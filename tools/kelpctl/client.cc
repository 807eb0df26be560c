#include "client.h"

#include <iostream>

#include "core/token_text.h"
#include "platform/file_read.h"

namespace kelp::kelpctl {

int Fail(int code, const std::string& text) {
  std::cerr << "kelpctl: " << text << std::endl;
  return code;
}

bool PrintJson(const Client& c, const Json& j) {
  if (!c.JsonOut()) return false;
  std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  return true;
}

namespace {

constexpr std::size_t kMaxAccessFileBytes = 1 << 20;

}  // namespace

std::shared_ptr<grpc::Channel> OpenChannel(const std::string& server, const Access& access) {
  if (access.tlsCaPem.empty())
    return grpc::CreateChannel(server, grpc::InsecureChannelCredentials());
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = access.tlsCaPem;
  return grpc::CreateChannel(server, grpc::SslCredentials(opts));
}

void Authorize(grpc::ClientContext& ctx, const Access& access) {
  if (!access.token.empty()) ctx.AddMetadata("authorization", "Bearer " + access.token);
}

std::optional<Access> LoadAccess(const std::string& tlsCaFile, const std::string& tokenFile) {
  Access access;
  if (!tlsCaFile.empty()) {
    auto pem = kelp::platform::ReadRegularFile(tlsCaFile, kMaxAccessFileBytes);
    if (!pem) {
      Fail(kExitBadArgs, "--tls-ca: " + pem.error().Message());
      return std::nullopt;
    }
    access.tlsCaPem = std::move(*pem);
  }
  if (!tokenFile.empty()) {
    auto text = kelp::platform::ReadRegularFile(tokenFile, kMaxAccessFileBytes);
    if (!text) {
      Fail(kExitBadArgs, "token file: " + text.error().Message());
      return std::nullopt;
    }
    access.token = std::string(TokenOf(*text));
    if (access.token.empty()) {
      Fail(kExitBadArgs, "token file " + tokenFile + ": empty first line");
      return std::nullopt;
    }
  }
  return access;
}

Client::Client(std::string server, std::chrono::seconds timeout, bool json, const Access& access)
    : server_(std::move(server)),
      timeout_(timeout),
      json_(json),
      access_(access),
      stub_(Greeter::NewStub(OpenChannel(server_, access))) {}

void Client::Prepare(grpc::ClientContext& ctx) const {
  ctx.set_deadline(std::chrono::system_clock::now() + timeout_);
  Authorize(ctx, access_);
}

void Client::report(const char* what, const grpc::Status& s) {
  switch (s.error_code()) {
    case grpc::StatusCode::UNAVAILABLE: {
      const bool refused = s.error_message().find("Connection refused") != std::string::npos;
      lastExit_ = Fail(kExitUnreachable,
                       "cannot reach the server at " + server_ + " (" +
                           (refused ? std::string("connection refused") : s.error_message()) +
                           "); is kelp-amp running?");
      break;
    }
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      lastExit_ = Fail(kExitUnreachable, std::string(what) + ": the server at " + server_ +
                                             " did not answer within " +
                                             std::to_string(timeout_.count()) + " s");
      break;
    case grpc::StatusCode::UNAUTHENTICATED:
      lastExit_ =
          Fail(kExitUnauthenticated,
               "the server at " + server_ +
                   (access_.token.empty() ? " wants a token" : " does not accept the token given") +
                   " (--token-file or KELP_AMP_TOKEN_FILE)");
      break;
    case grpc::StatusCode::UNIMPLEMENTED:
      lastExit_ =
          Fail(kExitUnreachable, "the server at " + server_ + " does not serve kelp.Greeter");
      break;
    default:
      lastExit_ = Fail(kExitRefused, std::string(what) + ": " + s.error_message());
  }
}

int Client::Refuse(const std::string& what, const std::string& why, int code) {
  lastExit_ = Fail(code, what + ": " + why);
  return code;
}

std::optional<std::string> Client::Read(const char* what, ReadCode code,
                                        const std::string& payload) {
  SerialData req;
  req.set_data(std::string(1, static_cast<char>(code)) + payload);
  auto rsp = Call(what, &Greeter::Stub::SerialRead, req);
  if (!rsp) return std::nullopt;
  return rsp->data();
}

std::optional<Json> Client::EnvelopeAnyRc(const char* what, ReadCode code,
                                          const std::string& method, const std::string& type,
                                          const std::optional<Json>& body) {
  Json req = {{"method", method}, {"type", type}};
  if (body) req["body"] = *body;
  auto text = Read(what, code, req.dump());
  if (!text) return std::nullopt;
  if (text->empty()) {
    Refuse(what, "the server gave no answer to \"" + method + "\"/\"" + type + "\"");
    return std::nullopt;
  }
  Json reply = Json::parse(*text, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    Refuse(what, "the server's answer is not JSON: " + *text);
    return std::nullopt;
  }
  return reply;
}

std::optional<Json> Client::Envelope(const char* what, ReadCode code, const std::string& method,
                                     const std::string& type, const std::optional<Json>& body) {
  auto reply = EnvelopeAnyRc(what, code, method, type, body);
  if (!reply) return std::nullopt;
  const auto rc = reply->value("rc", -1);
  if (rc != 0) {
    PrintJson(*this, *reply);
    Refuse(what, rc == 1 ? "not done (rc 1): the amplifier did not answer, or the link is not open "
                           "(kelpctl open)"
                         : "the amplifier said no (rc " + std::to_string(rc) + ")");
    return std::nullopt;
  }
  return reply;
}

bool Client::Write(const char* what, WriteCode code, const std::string& payload) {
  SerialData req;
  req.set_data(std::string(1, static_cast<char>(code)) + payload);
  auto rsp = Call(what, &Greeter::Stub::SerialWrite, req);
  if (!rsp) return false;
  if (rsp->status()) {
    Refuse(what, "the link is not open (kelpctl open)");
    return false;
  }
  return true;
}

}  // namespace kelp::kelpctl
