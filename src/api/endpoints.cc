#include "api/endpoints.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/float_row.h"
#include "core/list_text.h"
#include "core/work_pool.h"
#include "link/tune_text.h"
#include "state/state_sink.h"

namespace kelp::api {
namespace {

using grpc::CallbackServerContext;
using grpc::ServerUnaryReactor;
using Empty = google::protobuf::Empty;

// Workers for the calls that wait on the amplifier or the link's lifecycle. Most of those
// calls queue behind one another on the link anyway; more workers come only when that
// many calls wait at once, so a call that needs no exchange with the amplifier (a progress
// query, say) is not held up by others waiting on it.
constexpr int kCallWorkers = 2;
constexpr int kMaxCallWorkers = 32;

// The internal records of the endpoints, as the console lines show them.
struct AmpBiquadRec {
  std::int32_t channel, iBiquad, frequency;
  float gain, quality;
  std::int32_t bType;
};

std::string Text(const AmpBiquadRec& b) {
  return fmt::format("{{channel:{} iBiquad:{} frequency:{} gain:{} quality:{} bType:{}}}",
                     b.channel, b.iBiquad, b.frequency, b.gain, b.quality, b.bType);
}

AmpBiquadRec DecodeBiquad(const AmpBiquad& m) {
  return {m.channel(), m.ibiquad(), m.frequency(),
          m.gain(),    m.quality(), static_cast<std::int32_t>(m.type())};
}

grpc::Status Reply(const TuneStatus& s, AmpStatus* reply) {
  reply->set_status(s.value);
  reply->set_error(s.ErrText());
  return grpc::Status::OK;
}

grpc::Status Reply(const Outcome<bool>& s, SerialStatus* reply) {
  reply->set_status(s.value);
  reply->set_error(s.ErrText());
  return grpc::Status::OK;
}

Bytes ToBytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// kelp.Greeter on gRPC's callback API. A method whose service call returns at once (it
// only reads state or stores into the tuning cache) is served on the gRPC thread that
// received it. A method that may wait on the amplifier, the command channel or the link's
// lifecycle is handed to a worker of the pool, which finishes the call; gRPC's threads
// never wait. Each method decodes its request, makes one Service call and encodes the
// reply; the request and reply stay valid until the call is finished.
class GrpcServer final : public Greeter::CallbackService {
 public:
  GrpcServer(api::Service& svc, const CallGate& gate)
      : svc_(svc), gate_(gate), pool_(kCallWorkers, kMaxCallWorkers, "grpc-call") {}

  ServerUnaryReactor* SayHello(CallbackServerContext* ctx, const HelloRequest* req,
                               HelloReply* reply) override {
    return Now(ctx, "/kelp.Greeter/SayHello", [&] {
      console::Printf("Server decoderHello Request {} \r\n", req->ShortDebugString());
      auto r = svc_.SayHello(req->name());
      if (!r) return grpc::Status(grpc::StatusCode::UNKNOWN, r.error().Message());
      reply->set_message(*r);
      return grpc::Status::OK;
    });
  }

  // Lists the system's ports, which can take a while.
  ServerUnaryReactor* GetPortList(CallbackServerContext* ctx, const Empty*,
                                  PortList* reply) override {
    return OnWorker(ctx, "/kelp.Greeter/GetPortList", [this, reply] {
      auto r = svc_.GetPortList();
      if (!r) return grpc::Status(grpc::StatusCode::UNKNOWN, r.error().Message());
      for (const auto& p : *r) reply->add_ports(p);
      return grpc::Status::OK;
    });
  }

  ServerUnaryReactor* SerialSetName(CallbackServerContext* ctx, const SerialName* req,
                                    SerialStatus* reply) override {
    return Now(ctx, "/kelp.Greeter/SerialSetName", [&] {
      reply->set_status(svc_.SerialSetName(req->name()));
      reply->set_error("Okay");
      return grpc::Status::OK;
    });
  }

  ServerUnaryReactor* SerialGetName(CallbackServerContext* ctx, const Empty*,
                                    SerialName* reply) override {
    return Now(ctx, "/kelp.Greeter/SerialGetName", [&] {
      reply->set_name(svc_.SerialGetName());
      return grpc::Status::OK;
    });
  }

  ServerUnaryReactor* SerialOpen(CallbackServerContext* ctx, const Empty*,
                                 SerialStatus* reply) override {
    return OnWorker(ctx, "/kelp.Greeter/SerialOpen",
                    [this, reply] { return Reply(svc_.SerialOpen(), reply); });
  }

  ServerUnaryReactor* SerialClose(CallbackServerContext* ctx, const Empty*,
                                  SerialStatus* reply) override {
    return OnWorker(ctx, "/kelp.Greeter/SerialClose",
                    [this, reply] { return Reply(svc_.SerialClose(), reply); });
  }

  ServerUnaryReactor* SerialWrite(CallbackServerContext* ctx, const SerialData* req,
                                  SerialStatus* reply) override {
    return OnWorker(ctx, "/kelp.Greeter/SerialWrite", [this, req, reply] {
      reply->set_status(svc_.SerialWrite(ToBytesOf(req->data())) > 0);
      reply->set_error("okay");
      return grpc::Status::OK;
    });
  }

  ServerUnaryReactor* SerialRead(CallbackServerContext* ctx, const SerialData* req,
                                 SerialData* reply) override {
    return OnWorker(ctx, "/kelp.Greeter/SerialRead", [this, req, reply] {
      const Bytes out = svc_.SerialRead(ToBytesOf(req->data()));
      reply->set_data(std::string(out.begin(), out.end()));
      return grpc::Status::OK;
    });
  }

  ServerUnaryReactor* AmpGainSet(CallbackServerContext* ctx, const AmpGain* req,
                                 AmpStatus* reply) override {
    return Now(ctx, "/kelp.Greeter/AmpGainSet", [&] {
      return Reply(svc_.AmpGainSet(req->channel(), {req->gain(), req->mute(), req->invert()}),
                   reply);
    });
  }

  // Stores into the tuning cache and writes the link log file: no wait on the amplifier.
  ServerUnaryReactor* AmpBiquadSet(CallbackServerContext* ctx, const AmpBiquad* req,
                                   AmpStatus* reply) override {
    return Now(ctx, "/kelp.Greeter/AmpBiquadSet", [&] {
      const AmpBiquadRec b = DecodeBiquad(*req);
      // The stage travels as its own argument; the record's Ibiquad stays 0.
      return Reply(
          svc_.AmpBiquadSet(b.channel, b.iBiquad, {0, b.frequency, b.gain, b.quality, b.bType}),
          reply);
    });
  }

  // Sends the block at once and waits for the amplifier's answer.
  ServerUnaryReactor* AmpBiquadsSet(CallbackServerContext* ctx, const AmpBiquads* req,
                                    AmpStatus* reply) override {
    return OnWorker(ctx, "/kelp.Greeter/AmpBiquadsSet", [this, req, reply] {
      console::Printf("decodeAmpBiquadsSetRequest {}\r\n", req->ShortDebugString());
      std::vector<AmpBiquadRec> recs;
      for (const auto& b : req->biquads()) recs.push_back(DecodeBiquad(b));
      console::Printf("decodeAmpBiquadsSetRequest end:  {{channel:{} len:{} biquads:{}}}\r\n",
                      req->channel(), req->len(), ListText(recs, Text));

      link::Biquads bs{req->channel(), req->len(), {}};
      for (const auto& r : recs)
        bs.Biquad.push_back({r.iBiquad, r.frequency, r.gain, r.quality, r.bType});
      console::Printf("ampBiquadsSetEndpoint: {}", link::BiquadsText(bs));
      return Reply(svc_.AmpBiquadsSet(req->channel(), bs), reply);
    });
  }

  ServerUnaryReactor* AmpMixerSet(CallbackServerContext* ctx, const AmpMixer* req,
                                  AmpStatus* reply) override {
    return Now(ctx, "/kelp.Greeter/AmpMixerSet", [&] {
      // The record is reused by the calls this thread serves, so a call allocates nothing
      // for it once the thread has seen a row this long.
      thread_local link::Mixer m;
      m.Output.assign(req->output().begin(), req->output().end());
      console::Printf("ampMixerSetEndpoint: req {{{} [{}]}}", req->channel(), FloatRow{m.Output});
      return Reply(svc_.AmpMixerSet(req->channel(), m), reply);
    });
  }

  ServerUnaryReactor* AmpLimitSet(CallbackServerContext* ctx, const AmpLimit* req,
                                  AmpStatus* reply) override {
    return Now(ctx, "/kelp.Greeter/AmpLimitSet", [&] {
      return Reply(svc_.AmpLimitSet(req->channel(),
                                    {req->gain(), req->threshold(), req->attack(), req->release()}),
                   reply);
    });
  }

  ServerUnaryReactor* AmpDelaySet(CallbackServerContext* ctx, const AmpDelay* req,
                                  AmpStatus* reply) override {
    return Now(ctx, "/kelp.Greeter/AmpDelaySet", [&] {
      return Reply(svc_.AmpDelaySet(req->channel(), {req->bypass(), req->sample()}), reply);
    });
  }

  // Waits for the amplifier's console to answer.
  ServerUnaryReactor* AmpFlashCmd(CallbackServerContext* ctx, const AmpFlash* req,
                                  AmpStatus* reply) override {
    return OnWorker(ctx, "/kelp.Greeter/AmpFlashCmd",
                    [this, req, reply] { return Reply(svc_.AmpFlashCmd(req->cmd()), reply); });
  }

 private:
  // Serves the call on the calling gRPC thread. The changes it makes name its peer.
  template <typename Handler>
  ServerUnaryReactor* Now(CallbackServerContext* ctx, const char* method, Handler&& handle) {
    ServerUnaryReactor* reactor = ctx->DefaultReactor();
    if (grpc::Status refused = gate_.Admit(*ctx, method); !refused.ok()) {
      reactor->Finish(refused);
    } else {
      const state::CauseScope cause(ctx->peer());
      reactor->Finish(handle());
    }
    return reactor;
  }

  // Serves the call on a worker; the worker finishes it.
  template <typename Handler>
  ServerUnaryReactor* OnWorker(CallbackServerContext* ctx, const char* method, Handler handle) {
    ServerUnaryReactor* reactor = ctx->DefaultReactor();
    if (grpc::Status refused = gate_.Admit(*ctx, method); !refused.ok()) {
      reactor->Finish(refused);
    } else {
      pool_.Post([reactor, peer = ctx->peer(), handle = std::move(handle)] {
        const state::CauseScope cause(peer);
        reactor->Finish(handle());
      });
    }
    return reactor;
  }

  api::Service& svc_;
  const CallGate& gate_;
  WorkPool pool_;  // declared last: stopped first, while the service is still there
};

}  // namespace

std::unique_ptr<Greeter::CallbackService> NewServer(Service& service, const CallGate& gate) {
  return std::make_unique<GrpcServer>(service, gate);
}

}  // namespace kelp::api
