/*
 * Connects kelpctl to the server over gRPC, with TLS when a CA is given and a bearer token when
 * one is loaded, and a deadline set on each call by Prepare. Read and Write send one code byte
 * followed by the payload. Envelope sends a JSON method/type/body request and accepts only a JSON
 * object reply whose rc is 0. Failures go through report, Refuse or RefuseRc, which keep the exit
 * code in lastExit_; Envelope and Write store the server's reply with SetResult before they
 * refuse.
 */
#include "client.h"

#include <google/protobuf/util/json_util.h>

#include "core/token_text.h"
#include "platform/file_read.h"

namespace kelp::kelpctl {

Json ProtoJson(const google::protobuf::Message& m) {
  google::protobuf::util::JsonPrintOptions o;
  // Fields at their default value are printed too, so callers always find each key.
  o.always_print_primitive_fields = true;
  o.preserve_proto_field_names = true;
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(m, &text, o).ok()) return Json::object();
  // Exceptions are off, so text that does not parse yields a discarded value rather than throwing;
  // a print failure gives an empty object.
  return Json::parse(text, nullptr, false);
}

namespace {

// Upper size for the CA and token files, 1 MiB.
constexpr std::size_t kMaxAccessFileBytes = 1 << 20;

}  // namespace

std::shared_ptr<grpc::Channel> OpenChannel(const std::string& server, const Access& access) {
  // An empty CA text means a plaintext channel.
  if (access.tlsCaPem.empty())
    return grpc::CreateChannel(server, grpc::InsecureChannelCredentials());
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = access.tlsCaPem;
  return grpc::CreateChannel(server, grpc::SslCredentials(opts));
}

void Authorize(grpc::ClientContext& ctx, const Access& access) {
  if (!access.token.empty()) ctx.AddMetadata("authorization", "Bearer " + access.token);
}

// Both files are optional; any failure is reported through Fail with kExitBadArgs and yields
// nullopt.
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
    // A token that comes out empty is refused rather than sent as an empty bearer.
    if (access.token.empty()) {
      Fail(kExitBadArgs, "token file " + tokenFile + ": empty first line");
      return std::nullopt;
    }
  }
  return access;
}

Client::Client(std::string server, std::chrono::seconds timeout, const Access& access)
    : server_(std::move(server)),
      timeout_(timeout),
      access_(access),
      channel_(OpenChannel(server_, access)),
      stub_(Greeter::NewStub(channel_)),
      monitor_(Monitor::NewStub(channel_)) {}

std::optional<AmpState> Client::State(const char* what) {
  grpc::ClientContext ctx;
  Prepare(ctx);
  AmpState s;
  const grpc::Status st = monitor_->GetState(&ctx, google::protobuf::Empty(), &s);
  if (!st.ok()) {
    report(what, st);
    return std::nullopt;
  }
  return s;
}

void Client::Prepare(grpc::ClientContext& ctx) const {
  // The deadline is absolute, fixed when Prepare runs, so it must run just before the call.
  ctx.set_deadline(std::chrono::system_clock::now() + timeout_);
  Authorize(ctx, access_);
}

void Client::report(const char* what, const grpc::Status& s) {
  // Unavailable, deadline, and unimplemented map to kExitUnreachable, unauthenticated to
  // kExitUnauthenticated, and everything else to kExitRefused.
  switch (s.error_code()) {
    case grpc::StatusCode::UNAVAILABLE: {
      // A plain refusal is shown in short form; any other cause keeps gRPC's own message.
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
          Fail(kExitUnreachable, std::string(what) + ": the server at " + server_ +
                                     " does not serve this call (" + s.error_message() + ")");
      break;
    default:
      lastExit_ = Fail(kExitRefused, std::string(what) + ": " + s.error_message());
  }
}

int Client::Refuse(const std::string& what, const std::string& why, int code) {
  lastExit_ = Fail(code, what + ": " + why);
  // Returns the code so that callers can return it directly.
  return code;
}

int Client::RefuseRc(const std::string& what, int rc, const std::map<int, std::string>& words) {
  // The server's own code for a step it did not complete, then the amplifier's codes.
  static const std::map<int, std::string> kMeaning = {
      {1, "not done: the amplifier did not answer, or the link is not open (kelpctl open)"},
      {3, "the amplifier refused a value of the request"},
      {5, "the amplifier has no such entry"},
      {6, "the amplifier cannot do this in its present state"},
      {8, "the amplifier does not know this command"},
  };
  std::string text = "the amplifier said no";
  // The caller's words take precedence over the common meanings; rc 5 with no words gives "...:
  // the amplifier has no such entry (rc 5)", and an unknown rc gives "the amplifier said no".
  if (auto own = words.find(rc); own != words.end())
    text = own->second;
  else if (auto common = kMeaning.find(rc); common != kMeaning.end())
    text = common->second;
  return Refuse(what, text + " (rc " + std::to_string(rc) + ")");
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
  // Reads with this code carry the JSON request text as their payload.
  Json req = {{"method", method}, {"type", type}};
  if (body) req["body"] = *body;
  auto text = Read(what, code, req.dump());
  if (!text) return std::nullopt;
  // The reply's rc is not looked at here; only an empty or non-object answer is refused.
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
                                     const std::string& type, const std::optional<Json>& body,
                                     const std::map<int, std::string>& words) {
  auto reply = EnvelopeAnyRc(what, code, method, type, body);
  if (!reply) return std::nullopt;
  // A reply without rc counts as -1 and is refused.
  const auto rc = reply->value("rc", -1);
  if (rc != 0) {
    // Stored before refusing so the output still shows what the server returned.
    SetResult(Json{{"reply", *reply}});
    RefuseRc(what, static_cast<int>(rc), words);
    return std::nullopt;
  }
  return reply;
}

std::optional<Json> Client::Write(const char* what, WriteCode code, const std::string& payload) {
  SerialData req;
  req.set_data(std::string(1, static_cast<char>(code)) + payload);
  auto rsp = Call(what, &Greeter::Stub::SerialWrite, req);
  if (!rsp) return std::nullopt;
  const Json reply = ProtoJson(*rsp);
  // Any nonzero status is reported as the link not being open.
  if (rsp->status()) {
    SetResult(Json{{"reply", reply}});
    Refuse(what, "the link is not open (kelpctl open)");
    return std::nullopt;
  }
  return reply;
}

}  // namespace kelp::kelpctl
