/*
 * Registers and removes listeners under mu, decodes received packets and routes each to the
 * listener of its sequence number, and extracts device-log payloads.
 */
#include "nmp/dispatcher.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/console.h"
#include "nmp/nmp_codec.h"

namespace kelp::nmp {
namespace {

constexpr std::size_t kDltPayloadOffset = 14;

// The listener log line goes to standard error at debug level, so it is always written.
void logListener(const char* event, std::uint8_t seq, const CallSite& where) {
  // The time is cut to whole milliseconds, and only the file name of where.file is printed. The
  // doubled braces put the event inside literal braces, as in "{add-nmp-listener}".
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const std::string line =
      fmt::format("{:%Y-%m-%dT%H:%M:%S} DBG {{{}}} [{}:{}] seq={}\n", now, event,
                  std::filesystem::path(where.file).filename().string(), where.line, seq);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Result<std::shared_ptr<Listener>> Dispatcher::AddListener(std::uint8_t seq, CallSite where) {
  // The line is logged before the lock is taken, so duplicate and missing sequence numbers are
  // logged too.
  logListener("add-nmp-listener", seq, where);
  std::lock_guard lk(mu);
  if (listeners.contains(seq)) return Error(fmt::format("Duplicate NMP listener; seq={}", seq));
  auto l = std::make_shared<Listener>();
  listeners.emplace(seq, l);
  return l;
}

std::shared_ptr<Listener> Dispatcher::RemoveListener(std::uint8_t seq, CallSite where) {
  logListener("remove-nmp-listener", seq, where);
  std::lock_guard lk(mu);
  auto it = listeners.find(seq);
  if (it == listeners.end()) return nullptr;
  auto l = std::move(it->second);
  listeners.erase(it);
  // Close wakes an exchange waiting on this listener. That exchange then gets "NMP listener
  // closed" unless a response is already queued.
  l->Close();
  return l;
}

bool Dispatcher::Dispatch(ByteView pkt) {
  console::Printf("nmp dispatch: [{}]\n", fmt::join(pkt, " "));
  if (const std::string notes = RspDecodeNotes(pkt); !notes.empty()) console::Write(notes);
  auto rsp = decodeRsp(pkt);
  if (!rsp) {
    console::Printf("Failure decoding NMP rsp: {}\n package=\n {}", rsp.error().Message(),
                    HexDump(pkt));
    return false;
  }
  // A packet that decodes to nothing, such as a request, is ignored.
  if (!rsp->has_value()) return false;
  return DispatchRsp(std::move(**rsp));
}

bool Dispatcher::DispatchRsp(NmpRsp rsp) {
  std::lock_guard lk(mu);
  auto it = listeners.find(HdrOf(rsp).Seq);
  if (it == listeners.end()) return false;
  // Posting never blocks: a second response for the same number is dropped.
  return it->second->PostRsp(std::move(rsp));
}

Result<Bytes> Dispatcher::ProcessDltReq(ByteView pkt) {
  if (auto hdr = DecodeNmpHdr(pkt); !hdr) return hdr.error();
  // A packet of exactly 14 bytes, or a shorter one with a valid header, yields an empty payload.
  if (pkt.size() <= kDltPayloadOffset) return Bytes{};
  return Bytes(pkt.begin() + kDltPayloadOffset, pkt.end());
}

}  // namespace kelp::nmp
