/*
 * Moves whole EQ settings between a client's JSON document and the amplifier's tuning memory. A
 * write encodes the document into a memory image with the EQ service and then sends each image
 * segment through AmpTuneEQMultiWrite, which splits it into Tune Write pieces. A preset call reads
 * the image back in one transaction and decodes it. Both paths publish the document's channel
 * values to the link's state sink and print timings to the console. The write always publishes,
 * while the call publishes only after a successful decode.
 */
#include "command/eq_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "command/eq_state.h"
#include "core/console.h"
#include "eq/eq_service.h"
#include "hex/mem_image.h"
#include "log/link_logger.h"
#include "nmp/nmp_codec.h"
#include "nmp/xact.h"

namespace kelp::command {
namespace {

using Clock = std::chrono::steady_clock;

std::string elapsedSince(Clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  return fmt::format("{}µs", us.count());
}

// Bytes as the console shows them: "[1 2 255]".
std::string byteList(ByteView data) { return fmt::format("[{}]", fmt::join(data, " ")); }

}  // namespace

Result<void> AmpTuneEQWrite(Device& dev, ByteView json) {
  const Clock::time_point start = Clock::now();
  hex::MemImage image;
  eq::EqService service;
  (void)service.EqEncode(json, image);
  console::Printf("eqObj Encode:  {}\n", elapsedSince(start));

  // n numbers the segments for the log only.
  int n = 0;
  bool complete = true;
  for (const hex::Segment& seg : image.Segments()) {
    dev.Link().Slogger().Infof("AmpTuneEQ {} address {}, len {}, Data {}", n++, seg.Address,
                               seg.Data.size(), byteList(seg.Data));
    // A failed segment is not reported to the client; the later segments still go out.
    if (!AmpTuneEQMultiWrite(dev, seg.Address, seg.Data)) complete = false;
  }
  const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  // complete is false if any segment failed, so the published state marks a partial write.
  dev.Link().StateSink().Publish(
      state::EqApplied(state::EventKind::kEqWritten, EqValuesOf(text), complete));
  console::Printf("eqObj send:  {}\n", elapsedSince(start));
  return Ok();
}

Result<void> AmpTuneEQMultiWrite(Device& dev, std::uint32_t address, ByteView data) {
  const std::size_t total = data.size();
  // Empty data never enters the loop: no exchange is made and the result is Ok.
  for (std::size_t offset = 0; offset < total;) {
    // For a 450-byte segment the pieces are 200 bytes at offset 0 and 200 at offset 200, both
    // Middle, then 50 at offset 400 as Last. A segment of 150 or exactly 200 bytes is a single
    // Whole piece.
    const std::size_t piece = std::min(kTunePiece, total - offset);
    nmp::TuneWriteCmd cmd;
    // Each piece's address advances by its offset, so the pieces land back to back in the device's
    // memory.
    cmd.Address = address + static_cast<std::uint32_t>(offset);
    cmd.Len = static_cast<std::uint32_t>(piece);
    cmd.Op =
        total <= kTunePiece ? kPieceWhole : (offset + piece == total ? kPieceLast : kPieceMiddle);
    cmd.Data = Bytes(data.begin() + offset, data.begin() + offset + piece);
    Result<nmp::TuneWriteResult> res = dev.Run(cmd);
    // Pieces already sent stay written; the rest of the segment is not attempted.
    if (!res) return res.error();
    console::Printf("AmpTuneEQMultiWrite data {}, {}\r\n", nmp::Describe(nmp::NmpRsp(res->Rsp)),
                    cmd.Address);
    console::Printf("AmpTuneEQMulti written{} writelen{}, total {}\r\n", offset + piece, piece,
                    total);
    offset += piece;
  }
  return Ok();
}

Result<std::string> AmpTuneCallPreset(Device& dev) {
  const Clock::time_point start = Clock::now();
  nmp::TuneCallPresetCmd cmd;
  Result<nmp::TuneCallPresetResult> res = dev.Run(cmd);
  if (!res) {
    console::Printf("Call error {}\n", res.error().Message());
    return res.error();
  }
  std::string rsps;
  // The transaction's responses are joined with spaces for one console line.
  for (const nmp::TuneReadRsp& rsp : res->Rsps) {
    if (!rsps.empty()) rsps += ' ';
    rsps += nmp::Describe(nmp::NmpRsp(rsp));
  }
  console::Write("\r\n ===========================\r\n");
  console::Printf("#######++++++++++===== Call Preset rsps [{}]\r\n", rsps);
  const Bytes image = res->GetData();
  console::Printf("##Preset Data len:  {}\n", image.size());
  eq::EqService service;
  Result<std::string> doc = service.EqDecode(image);
  // A decode error is returned as is, and AmpReadData then answers with no bytes; nothing is
  // published.
  if (doc)
    dev.Link().StateSink().Publish(
        state::EqApplied(state::EventKind::kEqRead, EqValuesOf(*doc), true));
  console::Printf("++++++++++++++++ Run time:  {}\n", elapsedSince(start));
  return doc;
}

}  // namespace kelp::command
