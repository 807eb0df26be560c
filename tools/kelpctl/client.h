#pragma once

// The gRPC side of kelpctl: one channel to the server, calls with a deadline, and the
// command-channel frames (a code byte and JSON) carried by SerialRead and SerialWrite.
// A failed call is reported once (outcome.h) and remembered as the process's exit code.
// One object per process; not thread-safe.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kelp.grpc.pb.h"
#include "outcome.h"

namespace kelp::kelpctl {

// Command codes of the command channel.
enum class ReadCode : int {
  kEq = 1,
  kLinkStatus = 3,
  kClipper = 6,
  kImage = 7,
  kInfo = 8,
  kServer = 9,
  kPreset = 10
};
enum class WriteCode : int { kEq = 1, kLogLevel = 5 };

// A protobuf message as JSON, every field present, under its .proto name.
Json ProtoJson(const google::protobuf::Message& m);

// How kelpctl proves itself to the server: TLS trusting this CA certificate (PEM text)
// when not empty, and this token with every call when not empty.
struct Access {
  std::string tlsCaPem;
  std::string token;
};

// Reads the files that --tls-ca and --token-file name (either may be empty: not named).
// nullopt after a failure, which is already reported (exit code kExitBadArgs).
std::optional<Access> LoadAccess(const std::string& tlsCaFile, const std::string& tokenFile);

// A channel to `server` over TLS or plain HTTP/2, as `access` says.
std::shared_ptr<grpc::Channel> OpenChannel(const std::string& server, const Access& access);
// Adds the token of `access`, if any, to one call.
void Authorize(grpc::ClientContext& ctx, const Access& access);

class Client {
 public:
  Client(std::string server, std::chrono::seconds timeout, const Access& access = {});

  const std::string& Server() const { return server_; }
  bool JsonOut() const { return JsonOutput(); }
  // The exit code of the last failure reported by a call (kExitOk when none failed).
  int LastExit() const { return lastExit_; }

  // Calls one unary method; nullopt after a failure, which is already reported.
  template <typename Req, typename Rsp>
  std::optional<Rsp> Call(const char* what,
                          grpc::Status (Greeter::Stub::*method)(grpc::ClientContext*, const Req&,
                                                                Rsp*),
                          const Req& req) {
    grpc::ClientContext ctx;
    Prepare(ctx);
    Rsp rsp;
    grpc::Status s = ((*stub_).*method)(&ctx, req, &rsp);
    if (!s.ok()) {
      report(what, s);
      return std::nullopt;
    }
    return rsp;
  }

  // SerialRead with a frame; the reply bytes (maybe empty).
  std::optional<std::string> Read(const char* what, ReadCode code, const std::string& payload = {});
  // SerialRead with an envelope {"method","type","body"}; the parsed reply. An empty or
  // unparsable reply, or a non-zero "rc", is a failure; the reply stays the result.
  // `words` tells what the amplifier's result codes mean for this command.
  std::optional<Json> Envelope(const char* what, ReadCode code, const std::string& method,
                               const std::string& type,
                               const std::optional<Json>& body = std::nullopt,
                               const std::map<int, std::string>& words = {});
  // As Envelope, but any "rc" is returned to the caller.
  std::optional<Json> EnvelopeAnyRc(const char* what, ReadCode code, const std::string& method,
                                    const std::string& type,
                                    const std::optional<Json>& body = std::nullopt);
  // SerialWrite with a frame; the server's reply as JSON. The server answers true only
  // when it did not hand the frame to a command: then the link is not open, which is
  // reported as a failure.
  std::optional<Json> Write(const char* what, WriteCode code, const std::string& payload);

  // The server's live state (kelp.Monitor; no traffic to the amplifier); nullopt after a
  // failure, which is already reported.
  std::optional<AmpState> State(const char* what);
  // kelp.Monitor for a stream, whose context gets its credentials from PrepareStream.
  Monitor::Stub& MonitorStub() { return *monitor_; }
  void PrepareStream(grpc::ClientContext& ctx) const { Authorize(ctx, access_); }
  // Reports a failed call of `what`; returns its exit code.
  int Report(const char* what, const grpc::Status& s) {
    report(what, s);
    return lastExit_;
  }

  // Sets a call's deadline and credentials; every call to the server goes through it.
  void Prepare(grpc::ClientContext& ctx) const;

  // Reports a failure of `what` with `code`; returns `code`.
  int Refuse(const std::string& what, const std::string& why, int code = kExitRefused);
  // Reports a non-zero "rc" of `what` in words: `words` for this command first, then
  // what the codes mean for every command; the number follows in brackets.
  int RefuseRc(const std::string& what, int rc, const std::map<int, std::string>& words = {});

 private:
  void report(const char* what, const grpc::Status& s);

  std::string server_;
  std::chrono::seconds timeout_;
  Access access_;  // TLS trust and the token sent with every call
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<Greeter::Stub> stub_;
  std::unique_ptr<Monitor::Stub> monitor_;
  int lastExit_ = kExitOk;
};

}  // namespace kelp::kelpctl
