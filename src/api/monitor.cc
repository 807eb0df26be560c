#include "api/monitor.h"

#include <mutex>
#include <vector>

#include "api/call_gate.h"
#include "api/state_proto.h"

namespace kelp::api {
namespace {

using grpc::CallbackServerContext;

state::WatchFilter FilterOf(const WatchRequest& req) {
  state::WatchFilter filter;
  for (int k : req.kinds())
    if (k >= 0 && k < state::kEventKinds) filter.kindMask |= 1u << k;
  filter.instance = req.instance();
  filter.afterRevision = req.after_revision();
  return filter;
}

// Events as the wire carries them, encoded once and shared by every watcher's write (a
// copy of a grpc::ByteBuffer shares its bytes). Keeps the most recent, by revision.
class EncodedEvents {
 public:
  explicit EncodedEvents(std::string instance) : instance_(std::move(instance)), slots_(1024) {}

  grpc::ByteBuffer Get(const state::Event& ev) {
    // A resync carries the revision of the newest event and is each watcher's own.
    if (ev.kind == state::EventKind::kResync) return encode(ev);
    std::lock_guard lk(mu_);
    Slot& s = slots_[ev.revision % slots_.size()];
    if (s.revision != ev.revision) {
      s.bytes = encode(ev);
      s.revision = ev.revision;
    }
    return s.bytes;
  }

 private:
  struct Slot {
    std::uint64_t revision = 0;  // revisions start at 1
    grpc::ByteBuffer bytes;
  };

  grpc::ByteBuffer encode(const state::Event& ev) const {
    Event msg;
    ToProto(ev, instance_, &msg);
    grpc::ByteBuffer bytes;
    bool own = false;
    (void)grpc::SerializationTraits<Event>::Serialize(msg, &bytes, &own);
    return bytes;
  }

  const std::string instance_;
  std::mutex mu_;
  std::vector<Slot> slots_;  // guarded by mu_
};

// The WatchRequest of a Watch call, which arrives as bytes.
grpc::Status ParseWatchRequest(const grpc::ByteBuffer& bytes, WatchRequest* req) {
  grpc::ByteBuffer copy(bytes);
  if (!grpc::SerializationTraits<WatchRequest>::Deserialize(&copy, req).ok())
    return {grpc::StatusCode::INVALID_ARGUMENT, "the WatchRequest does not parse"};
  return grpc::Status::OK;
}

// One Watch call: writes its watcher's events one at a time, in order. Woken by the hub
// when an event arrives for an idle stream, and by its own write completions otherwise.
// Deletes itself when gRPC is done with the call.
class WatchWriter final : public grpc::ServerWriteReactor<grpc::ByteBuffer> {
 public:
  WatchWriter(state::StateHub& hub, EncodedEvents& encoded, const grpc::ByteBuffer& request,
              grpc::Status admit)
      : hub_(hub), encoded_(encoded) {
    WatchRequest req;
    if (admit.ok()) admit = ParseWatchRequest(request, &req);
    std::lock_guard lk(gate_->mu);
    if (!admit.ok()) {
      finishLocked(admit);
      return;
    }
    gate_->writer = this;
    watcher_ = hub_.Watch(FilterOf(req), [gate = gate_] { gate->Pump(); });
    // The client learns that its watch is in place before the first event.
    StartSendInitialMetadata();
    pumpLocked();
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lk(gate_->mu);
    writing_ = false;
    if (!ok) return finishLocked(grpc::Status::OK);  // the client has gone
    pumpLocked();
  }

  void OnCancel() override {
    std::lock_guard lk(gate_->mu);
    finishLocked(grpc::Status::CANCELLED);
  }

  void OnDone() override {
    if (watcher_) hub_.Unwatch(watcher_);
    {
      std::lock_guard lk(gate_->mu);
      gate_->writer = nullptr;
    }
    delete this;
  }

 private:
  // The hub's way in: a wake may come from any publishing thread while gRPC ends the
  // call, so it reaches the writer only while the writer exists.
  struct Gate {
    std::mutex mu;
    WatchWriter* writer = nullptr;  // guarded by mu
    void Pump() {
      std::lock_guard lk(mu);
      if (writer) writer->pumpLocked();
    }
  };

  // Starts the next write unless one is in flight. Requires gate_->mu.
  void pumpLocked() {
    if (writing_ || finished_) return;
    state::EventPtr ev = watcher_->Next();
    if (!ev) return;
    msg_ = encoded_.Get(*ev);
    writing_ = true;
    // More events waiting go out together: gRPC may hold this one for the next.
    grpc::WriteOptions opts;
    if (watcher_->Pending() > 0) opts.set_buffer_hint();
    StartWrite(&msg_, opts);
  }

  void finishLocked(const grpc::Status& st) {
    if (finished_) return;
    finished_ = true;
    Finish(st);
  }

  state::StateHub& hub_;
  EncodedEvents& encoded_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<state::Watcher> watcher_;
  grpc::ByteBuffer msg_;   // guarded by gate_->mu; the write in flight
  bool writing_ = false;   // guarded by gate_->mu
  bool finished_ = false;  // guarded by gate_->mu
};

// Watch is served raw, so that its events go out as the shared bytes of EncodedEvents.
class MonitorServer final : public Monitor::WithCallbackMethod_GetState<
                                Monitor::WithRawCallbackMethod_Watch<Monitor::Service>> {
 public:
  MonitorServer(state::StateHub& hub, CallGate gate)
      : hub_(hub), gate_(std::move(gate)), encoded_(hub.Instance()) {}

  grpc::ServerUnaryReactor* GetState(CallbackServerContext* ctx, const google::protobuf::Empty*,
                                     AmpState* reply) override {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    grpc::Status st = gate_.Admit(*ctx, "/kelp.Monitor/GetState");
    if (st.ok()) ToProto(hub_.GetState(), reply);
    reactor->Finish(st);
    return reactor;
  }

  grpc::ServerWriteReactor<grpc::ByteBuffer>* Watch(CallbackServerContext* ctx,
                                                    const grpc::ByteBuffer* req) override {
    return new WatchWriter(hub_, encoded_, *req, gate_.Admit(*ctx, "/kelp.Monitor/Watch"));
  }

 private:
  state::StateHub& hub_;
  const CallGate gate_;
  EncodedEvents encoded_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewMonitor(state::StateHub& hub, const CallGate& gate) {
  return std::make_unique<MonitorServer>(hub, gate);
}

}  // namespace kelp::api
