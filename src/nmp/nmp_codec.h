#pragma once

// Encoding and decoding of whole management messages (8-byte header + CBOR body).
//
// How to use:
//   Client side (the server):
//     TuneReadReq req;  fillNmpReq(req);           // fresh header with a new sequence number
//     req.Address = 0;  req.Len = 200;
//     NmpMsg msg = req.Msg();
//     Result<Bytes> wire = EncodeNmpPlain(msg);    // also sets msg.Hdr.Len
//     Result<std::optional<NmpRsp>> rsp = decodeRsp(received);  // nullopt: not a response
//   Device side (the simulator), same code in the other direction:
//     Result<std::optional<NmpReq>> req = DecodeReq(received);  // nullopt: not a request
//     TuneReadRsp rsp;  rsp.SetHdr(RspHdrFor(HdrOf(*req.value())));  rsp.Rc = 0; ...
//     NmpMsg out = rsp.Msg();  Result<Bytes> wire = EncodeNmpPlain(out);
//
// Bodies are byte-exact: definite map in field order, every field written, shortest
// integers, text bytes as held, null for an absent byte array. Decoding skips unknown
// keys, leaves missing ones zero, accepts text that is not UTF-8 and fails values of the
// wrong CBOR type. All functions are pure and thread-safe except where noted.

#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/result.h"
#include "nmp/nmp_hdr.h"
#include "nmp/nmp_msgs.h"
#include "nmp/nmp_seq.h"

namespace kelp::nmp {

// CBOR encoding of a body ("Failed to encode message <reason>" on failure).
Result<Bytes> BodyBytes(const NmpReq& body);
Result<Bytes> BodyBytes(const NmpRsp& body);
Result<Bytes> BodyBytes(const std::variant<NmpReq, NmpRsp>& body);

// Header then body; stores the body length (low 16 bits) into msg.Hdr.Len.
Result<Bytes> EncodeNmpPlain(NmpMsg& msg);

// The response table: an empty record for (Op, Group, Id), or nullopt for any other key.
std::optional<NmpRsp> NewRsp(Ogi key);

// Decodes a response body into the record the table chooses; its header becomes `hdr`.
Result<NmpRsp> DecodeRspBody(const NmpHdr& hdr, ByteView body);

// A whole received message: the response, nullopt for a message that is not a
// response (Op other than 1 and 3), or an error.
Result<std::optional<NmpRsp>> decodeRsp(ByteView data);

// The console text a receiver writes before it decodes `data` as a response: for a
// message with a response Op, "NMP op+group+id: <op>, <group>, <id> \r\n" and, when the
// table makes a Log Show response of it, "logReadRspCtor\n"; otherwise nothing.
std::string RspDecodeNotes(ByteView data);

// The request side, for the device model: an empty request record for a key, decoding of
// a request body, and of a whole message (nullopt when Op is not 0 or 2). Prints nothing.
std::optional<NmpReq> NewReq(Ogi key);
Result<NmpReq> DecodeReqBody(const NmpHdr& hdr, ByteView body);
Result<std::optional<NmpReq>> DecodeReq(ByteView data);

// The header a device answers a request with: Op + 1, same Group, Seq and Id, Len 0.
inline NmpHdr RspHdrFor(const NmpHdr& req) {
  return NmpHdr{static_cast<std::uint8_t>(req.Op + 1), 0, 0, req.Group, req.Seq, req.Id};
}

// Gives a request a fresh header: the given op, group and id, Flags 0, Len 0 and
// Seq = NextNmpSeq(). Thread-safe.
template <typename Req>
void fillNmpReq(Req& req, std::uint8_t op, std::uint16_t group, std::uint8_t id) {
  req.SetHdr(NmpHdr{op, 0, 0, group, NextNmpSeq(), id});
}
// The same with the record's own table key.
template <typename Req>
void fillNmpReq(Req& req) {
  fillNmpReq(req, Req::kOgi.Op, Req::kOgi.Group, Req::kOgi.Id);
}

// A record as console lines show it: "&{NmpBase:{hdr:{...}} Rc:0 Data:[1 2]}".
std::string Describe(const NmpReq& r);
std::string Describe(const NmpRsp& r);

}  // namespace kelp::nmp
