// kelpctl: a command-line client of the kelp.Greeter service, for trying the server
// (against real hardware or ampsim) without the control software.
//
//   kelpctl [--addr host:port] <command> [args]
//   kelpctl open | close | ports | name [NEW] | hello NAME
//   kelpctl mixer CH V1 V2 ... | gain CH GAIN [--mute] [--invert] | limit CH G T A R
//   kelpctl delay CH SAMPLES | biquad CH STAGE FREQ GAIN Q TYPE | flash TEXT
//   kelpctl read CODE [JSON] | write CODE [JSON]     (command channel frames)

#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <grpcpp/grpcpp.h>

#include "kelp.grpc.pb.h"

namespace {

using kelp::Greeter;

std::string Frame(int code, const std::string& json) {
  std::string f(1, static_cast<char>(code));
  return f + json;
}

int Check(const grpc::Status& s) {
  if (s.ok()) return 0;
  std::cerr << "rpc failed: " << s.error_code() << " " << s.error_message() << "\n";
  return 2;
}

int PrintStatus(const grpc::Status& s, const kelp::AmpStatus& r) {
  if (int rc = Check(s)) return rc;
  std::cout << r.status() << (r.error().empty() ? "" : " " + r.error()) << "\n";
  return r.status() == "okay" ? 0 : 1;
}

int PrintSerial(const grpc::Status& s, const kelp::SerialStatus& r) {
  if (int rc = Check(s)) return rc;
  std::cout << (r.status() ? "true" : "false") << (r.error().empty() ? "" : " " + r.error()) << "\n";
  return r.status() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelpctl: call the kelp-amp server's kelp.Greeter service"};
  std::string addr = "127.0.0.1:5001";
  app.add_option("--addr", addr, "Server address host:port");
  app.require_subcommand(1);

  std::string text;
  int channel = 0, stage = 0, freq = 0, type = 0, samples = 0, code = 0;
  float gain = 0, quality = 0, threshold = 0, attack = 0, release = 0;
  bool mute = false, invert = false;
  std::vector<float> values;
  std::string json;

  auto* hello = app.add_subcommand("hello", "SayHello");
  hello->add_option("name", text);
  app.add_subcommand("ports", "GetPortList");
  auto* name = app.add_subcommand("name", "SerialGetName, or SerialSetName with an argument");
  name->add_option("new", text);
  app.add_subcommand("open", "SerialOpen");
  app.add_subcommand("close", "SerialClose");
  auto* mixer = app.add_subcommand("mixer", "AmpMixerSet");
  mixer->add_option("channel", channel)->required();
  mixer->add_option("values", values);
  auto* gainCmd = app.add_subcommand("gain", "AmpGainSet");
  gainCmd->add_option("channel", channel)->required();
  gainCmd->add_option("gain", gain)->required();
  gainCmd->add_flag("--mute", mute);
  gainCmd->add_flag("--invert", invert);
  auto* limit = app.add_subcommand("limit", "AmpLimitSet");
  limit->add_option("channel", channel)->required();
  limit->add_option("gain", gain)->required();
  limit->add_option("threshold", threshold)->required();
  limit->add_option("attack", attack)->required();
  limit->add_option("release", release)->required();
  auto* delay = app.add_subcommand("delay", "AmpDelaySet");
  delay->add_option("channel", channel)->required();
  delay->add_option("samples", samples)->required();
  auto* biquad = app.add_subcommand("biquad", "AmpBiquadSet");
  for (auto [n, v] : {std::pair{"channel", &channel}, {"stage", &stage}, {"frequency", &freq}})
    biquad->add_option(n, *v)->required();
  biquad->add_option("gain", gain)->required();
  biquad->add_option("quality", quality)->required();
  biquad->add_option("type", type)->required();
  auto* flash = app.add_subcommand("flash", "AmpFlashCmd");
  flash->add_option("text", text)->required();
  auto* read = app.add_subcommand("read", "SerialRead with a command frame (code byte + JSON)");
  read->add_option("code", code)->required();
  read->add_option("json", json);
  auto* write = app.add_subcommand("write", "SerialWrite with a command frame (code byte + JSON)");
  write->add_option("code", code)->required();
  write->add_option("json", json);

  CLI11_PARSE(app, argc, argv);

  auto stub = Greeter::NewStub(grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  google::protobuf::Empty empty;
  kelp::AmpStatus st;
  kelp::SerialStatus ss;
  const std::string cmd = app.get_subcommands().front()->get_name();

  if (cmd == "hello") {
    kelp::HelloRequest req;
    req.set_name(text);
    kelp::HelloReply reply;
    if (int rc = Check(stub->SayHello(&ctx, req, &reply))) return rc;
    std::cout << reply.message() << "\n";
  } else if (cmd == "ports") {
    kelp::PortList reply;
    if (int rc = Check(stub->GetPortList(&ctx, empty, &reply))) return rc;
    for (const auto& p : reply.ports()) std::cout << p << "\n";
  } else if (cmd == "name") {
    if (text.empty()) {
      kelp::SerialName reply;
      if (int rc = Check(stub->SerialGetName(&ctx, empty, &reply))) return rc;
      std::cout << reply.name() << "\n";
    } else {
      kelp::SerialName req;
      req.set_name(text);
      return PrintSerial(stub->SerialSetName(&ctx, req, &ss), ss);
    }
  } else if (cmd == "open") {
    return PrintSerial(stub->SerialOpen(&ctx, empty, &ss), ss);
  } else if (cmd == "close") {
    return PrintSerial(stub->SerialClose(&ctx, empty, &ss), ss);
  } else if (cmd == "mixer") {
    kelp::AmpMixer req;
    req.set_channel(channel);
    for (float v : values) req.add_output(v);
    return PrintStatus(stub->AmpMixerSet(&ctx, req, &st), st);
  } else if (cmd == "gain") {
    kelp::AmpGain req;
    req.set_channel(channel);
    req.set_gain(gain);
    req.set_mute(mute);
    req.set_invert(invert);
    return PrintStatus(stub->AmpGainSet(&ctx, req, &st), st);
  } else if (cmd == "limit") {
    kelp::AmpLimit req;
    req.set_channel(channel);
    req.set_gain(gain);
    req.set_threshold(threshold);
    req.set_attack(attack);
    req.set_release(release);
    return PrintStatus(stub->AmpLimitSet(&ctx, req, &st), st);
  } else if (cmd == "delay") {
    kelp::AmpDelay req;
    req.set_channel(channel);
    req.set_sample(samples);
    return PrintStatus(stub->AmpDelaySet(&ctx, req, &st), st);
  } else if (cmd == "biquad") {
    kelp::AmpBiquad req;
    req.set_channel(channel);
    req.set_ibiquad(stage);
    req.set_frequency(freq);
    req.set_gain(gain);
    req.set_quality(quality);
    req.set_type(static_cast<kelp::AmpBiquad::BiquadType>(type));
    return PrintStatus(stub->AmpBiquadSet(&ctx, req, &st), st);
  } else if (cmd == "flash") {
    kelp::AmpFlash req;
    req.set_cmd(text);
    return PrintStatus(stub->AmpFlashCmd(&ctx, req, &st), st);
  } else if (cmd == "read") {
    kelp::SerialData req, reply;
    req.set_data(Frame(code, json));
    if (int rc = Check(stub->SerialRead(&ctx, req, &reply))) return rc;
    std::cout << reply.data() << "\n";
  } else if (cmd == "write") {
    kelp::SerialData req;
    req.set_data(Frame(code, json));
    return PrintSerial(stub->SerialWrite(&ctx, req, &ss), ss);
  }
  return 0;
}
