// libFuzzer target: response decoding of arbitrary received bytes, and the request
// decoder the device model uses. Decoding must fail cleanly or produce a record that
// encodes again.
#include <cstdio>

#include "nmp/nmp_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder's console lines would drown the fuzzer's own output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kelp::ByteView in(data, size);
  if (auto rsp = kelp::nmp::decodeRsp(in); rsp && rsp->has_value()) {
    kelp::nmp::NmpMsg msg = kelp::nmp::Msg(**rsp);
    if (!kelp::nmp::EncodeNmpPlain(msg)) __builtin_trap();
    (void)kelp::nmp::Describe(**rsp);
  }
  if (auto req = kelp::nmp::DecodeReq(in); req && req->has_value()) {
    kelp::nmp::NmpMsg msg = kelp::nmp::Msg(**req);
    if (!kelp::nmp::EncodeNmpPlain(msg)) __builtin_trap();
  }
  return 0;
}
