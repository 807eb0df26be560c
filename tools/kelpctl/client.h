#pragma once

// The gRPC side of kelpctl: one channel to the server, calls with a deadline, and the
// command-channel frames (a code byte and JSON) carried by SerialRead and SerialWrite.
// A failed call is reported once, as one line on standard error, and remembered as the
// process's exit code. One object per process; not thread-safe.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kelp.grpc.pb.h"

namespace kelp::kelpctl {

using Json = nlohmann::ordered_json;

// Exit codes: distinct for each kind of failure a script may want to tell apart.
enum ExitCode : int {
  kExitOk = 0,
  kExitRefused = 1,          // the amplifier or the server said no, or a job failed
  kExitBadArgs = 2,          // bad arguments or an unusable input file
  kExitUnreachable = 3,      // no server at the address, or it did not answer in time
  kExitCancelled = 4,        // a firmware update ended in the cancelled state
  kExitUnauthenticated = 5,  // the server wants a token (or another one)
};

// Prints "kelpctl: <text>" on standard error and returns `code`.
int Fail(int code, const std::string& text);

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
  Client(std::string server, std::chrono::seconds timeout, bool json, const Access& access = {});

  const std::string& Server() const { return server_; }
  bool JsonOut() const { return json_; }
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
  // unparsable reply, or a non-zero "rc" (reported with `refusal` when given), is a
  // failure; with --json the reply is printed before the failure line.
  std::optional<Json> Envelope(const char* what, ReadCode code, const std::string& method,
                               const std::string& type,
                               const std::optional<Json>& body = std::nullopt);
  // As Envelope, but any "rc" is returned to the caller.
  std::optional<Json> EnvelopeAnyRc(const char* what, ReadCode code, const std::string& method,
                                    const std::string& type,
                                    const std::optional<Json>& body = std::nullopt);
  // SerialWrite with a frame. The server answers true only when it did not hand the
  // frame to a command: then the link is not open, which is reported as a failure.
  bool Write(const char* what, WriteCode code, const std::string& payload);

  // Sets a call's deadline and credentials; every call to the server goes through it.
  void Prepare(grpc::ClientContext& ctx) const;

  // Reports a failure of `what` with `code`; returns `code`.
  int Refuse(const std::string& what, const std::string& why, int code = kExitRefused);

 private:
  void report(const char* what, const grpc::Status& s);

  std::string server_;
  std::chrono::seconds timeout_;
  bool json_;
  Access access_;  // TLS trust and the token sent with every call
  std::unique_ptr<Greeter::Stub> stub_;
  int lastExit_ = kExitOk;
};

// Prints `j` (compact) when --json is set; returns whether it did.
bool PrintJson(const Client& c, const Json& j);

}  // namespace kelp::kelpctl
