#include "api/monitor.h"

#include <mutex>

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

// One Watch call: writes its watcher's events one at a time, in order. Woken by the hub
// when an event arrives for an idle stream, and by its own write completions otherwise.
// Deletes itself when gRPC is done with the call.
class WatchWriter final : public grpc::ServerWriteReactor<Event> {
 public:
  WatchWriter(state::StateHub& hub, const WatchRequest& req, const grpc::Status& admit)
      : hub_(hub), instance_(hub.Instance()) {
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
    ToProto(*ev, instance_, &msg_);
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
  const std::string instance_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<state::Watcher> watcher_;
  Event msg_;              // guarded by gate_->mu; the write in flight
  bool writing_ = false;   // guarded by gate_->mu
  bool finished_ = false;  // guarded by gate_->mu
};

class MonitorServer final : public Monitor::CallbackService {
 public:
  MonitorServer(state::StateHub& hub, CallGate gate) : hub_(hub), gate_(std::move(gate)) {}

  grpc::ServerUnaryReactor* GetState(CallbackServerContext* ctx, const google::protobuf::Empty*,
                                     AmpState* reply) override {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    grpc::Status st = gate_.Admit(*ctx, "/kelp.Monitor/GetState");
    if (st.ok()) ToProto(hub_.GetState(), reply);
    reactor->Finish(st);
    return reactor;
  }

  grpc::ServerWriteReactor<Event>* Watch(CallbackServerContext* ctx,
                                         const WatchRequest* req) override {
    return new WatchWriter(hub_, *req, gate_.Admit(*ctx, "/kelp.Monitor/Watch"));
  }

 private:
  state::StateHub& hub_;
  const CallGate gate_;
};

}  // namespace

std::unique_ptr<Monitor::CallbackService> NewMonitor(state::StateHub& hub, const CallGate& gate) {
  return std::make_unique<MonitorServer>(hub, gate);
}

}  // namespace kelp::api
