#include "api/endpoints.h"

#include <fmt/format.h>

#include "core/console.h"
#include "core/list_text.h"
#include "link/tune_text.h"

namespace kelp::api {
namespace {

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

// One handler per method: decode the request, make one Service call, encode the reply.
class GrpcServer final : public Greeter::Service {
 public:
  explicit GrpcServer(api::Service& svc) : svc_(svc) {}

  grpc::Status SayHello(grpc::ServerContext*, const HelloRequest* req, HelloReply* reply) override {
    console::Printf("Server decoderHello Request {} \r\n", req->ShortDebugString());
    auto r = svc_.SayHello(req->name());
    if (!r) return grpc::Status(grpc::StatusCode::UNKNOWN, r.error().Message());
    reply->set_message(*r);
    return grpc::Status::OK;
  }

  grpc::Status GetPortList(grpc::ServerContext*, const google::protobuf::Empty*,
                           PortList* reply) override {
    auto r = svc_.GetPortList();
    if (!r) return grpc::Status(grpc::StatusCode::UNKNOWN, r.error().Message());
    for (const auto& p : *r) reply->add_ports(p);
    return grpc::Status::OK;
  }

  grpc::Status SerialSetName(grpc::ServerContext*, const SerialName* req,
                             SerialStatus* reply) override {
    reply->set_status(svc_.SerialSetName(req->name()));
    reply->set_error("Okay");
    return grpc::Status::OK;
  }

  grpc::Status SerialGetName(grpc::ServerContext*, const google::protobuf::Empty*,
                             SerialName* reply) override {
    reply->set_name(svc_.SerialGetName());
    return grpc::Status::OK;
  }

  grpc::Status SerialOpen(grpc::ServerContext*, const google::protobuf::Empty*,
                          SerialStatus* reply) override {
    return Reply(svc_.SerialOpen(), reply);
  }

  grpc::Status SerialClose(grpc::ServerContext*, const google::protobuf::Empty*,
                           SerialStatus* reply) override {
    return Reply(svc_.SerialClose(), reply);
  }

  grpc::Status SerialWrite(grpc::ServerContext*, const SerialData* req,
                           SerialStatus* reply) override {
    reply->set_status(svc_.SerialWrite(ToBytesOf(req->data())) > 0);
    reply->set_error("okay");
    return grpc::Status::OK;
  }

  grpc::Status SerialRead(grpc::ServerContext*, const SerialData* req, SerialData* reply) override {
    const Bytes out = svc_.SerialRead(ToBytesOf(req->data()));
    reply->set_data(std::string(out.begin(), out.end()));
    return grpc::Status::OK;
  }

  grpc::Status AmpGainSet(grpc::ServerContext*, const AmpGain* req, AmpStatus* reply) override {
    return Reply(svc_.AmpGainSet(req->channel(), {req->gain(), req->mute(), req->invert()}), reply);
  }

  grpc::Status AmpBiquadSet(grpc::ServerContext*, const AmpBiquad* req, AmpStatus* reply) override {
    const AmpBiquadRec b = DecodeBiquad(*req);
    // The stage travels as its own argument; the record's Ibiquad stays 0.
    return Reply(
        svc_.AmpBiquadSet(b.channel, b.iBiquad, {0, b.frequency, b.gain, b.quality, b.bType}),
        reply);
  }

  grpc::Status AmpBiquadsSet(grpc::ServerContext*, const AmpBiquads* req,
                             AmpStatus* reply) override {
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
  }

  grpc::Status AmpMixerSet(grpc::ServerContext*, const AmpMixer* req, AmpStatus* reply) override {
    link::Mixer m{{req->output().begin(), req->output().end()}};
    console::Printf("ampMixerSetEndpoint: req {{{} {}}}", req->channel(),
                    ListText(m.Output, [](float v) { return fmt::format("{}", v); }));
    return Reply(svc_.AmpMixerSet(req->channel(), m), reply);
  }

  grpc::Status AmpLimitSet(grpc::ServerContext*, const AmpLimit* req, AmpStatus* reply) override {
    return Reply(svc_.AmpLimitSet(req->channel(),
                                  {req->gain(), req->threshold(), req->attack(), req->release()}),
                 reply);
  }

  grpc::Status AmpDelaySet(grpc::ServerContext*, const AmpDelay* req, AmpStatus* reply) override {
    return Reply(svc_.AmpDelaySet(req->channel(), {req->bypass(), req->sample()}), reply);
  }

  grpc::Status AmpFlashCmd(grpc::ServerContext*, const AmpFlash* req, AmpStatus* reply) override {
    return Reply(svc_.AmpFlashCmd(req->cmd()), reply);
  }

 private:
  api::Service& svc_;
};

}  // namespace

std::unique_ptr<Greeter::Service> NewServer(Service& service) {
  return std::make_unique<GrpcServer>(service);
}

}  // namespace kelp::api
