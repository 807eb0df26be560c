/*
 * Sends hand-made protobuf bytes to any method through a generic stub and a completion queue, and
 * returns the final status together with the first reply. ToBuffer and FromBuffer copy strings
 * into and out of byte buffers. Next waits up to 10 s for one expected tag. RawUnary reuses the
 * bidirectional path, since one write followed by one read serves both kinds of call.
 */
#include "grpc_probe.h"

#include <grpcpp/generic/generic_stub.h>

#include <chrono>

namespace kelp::testing {
namespace {

grpc::ByteBuffer ToBuffer(const std::string& s) {
  grpc::Slice slice(s);
  return grpc::ByteBuffer(&slice, 1);
}

// Joins the slices in order. If Dump fails the result is empty, the same as an empty message.
std::string FromBuffer(const grpc::ByteBuffer& b) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!b.Dump(&slices).ok()) return out;
  for (auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// True only when the next event within 10 s is the expected tag and succeeded. A time-out, another
// tag or a failed operation gives false.
bool Next(grpc::CompletionQueue& cq, void* want) {
  void* tag = nullptr;
  bool ok = false;
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(10);
  return cq.AsyncNext(&tag, &ok, deadline) == grpc::CompletionQueue::GOT_EVENT && tag == want && ok;
}

}  // namespace

std::shared_ptr<grpc::Channel> Connect(int port) {
  return grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                             grpc::InsecureChannelCredentials());
}

RawReply RawUnary(grpc::Channel& ch, const std::string& method, const std::string& request) {
  return RawBidiFirst(ch, method, request);
}

// One request out, half-close, first reply in, final status: works for unary and
// bidirectional methods alike.
RawReply RawBidiFirst(grpc::Channel& ch, const std::string& method, const std::string& request) {
  // The no-op deleter lets the stub share the caller's channel without ever deleting it.
  grpc::GenericStub stub(std::shared_ptr<grpc::Channel>(&ch, [](grpc::Channel*) {}));
  grpc::CompletionQueue cq;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  auto call = stub.PrepareCall(&ctx, method, &cq);
  RawReply reply;
  // The five ints serve only as distinct addresses for the five operation tags.
  int t[5];
  call->StartCall(&t[0]);
  if (Next(cq, &t[0])) {
    call->Write(ToBuffer(request), &t[1]);
    if (Next(cq, &t[1])) {
      call->WritesDone(&t[2]);
      Next(cq, &t[2]);
      grpc::ByteBuffer buf;
      call->Read(&buf, &t[3]);
      if (Next(cq, &t[3])) reply.bytes = FromBuffer(buf);
    }
  }
  // Finish is issued on every path, even after an earlier step failed, so the status tells why the
  // call ended.
  call->Finish(&reply.status, &t[4]);
  void* tag;
  bool ok;
  // Drains events until Finish's tag arrives or 10 s pass without one. Shutdown and the last loop
  // then empty the queue, which must be drained before it is destroyed.
  while (cq.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + std::chrono::seconds(10)) ==
             grpc::CompletionQueue::GOT_EVENT &&
         tag != &t[4]) {
  }
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  return reply;
}

}  // namespace kelp::testing
