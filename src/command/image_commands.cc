/*
 * Implements the single-step firmware image methods of the image dispatcher. Each handler except
 * session read parses its body, reads its fields as unsigned 32-bit values and runs one device
 * exchange, either through image_ops or directly. Every handler then answers with an envelope
 * reply. A body that is not valid JSON returns the reply with rc 1 without touching the device.
 */
#include "command/image_commands.h"

#include <cstdint>

#include "command/image_ops.h"
#include "core/console.h"
#include "core/json_doc.h"
#include "nmp/xact.h"

namespace kelp::command {
namespace {

// A body field as the unsigned 32-bit value the device fields hold (higher bits cut).
std::uint32_t u32(const JsonDoc& doc, std::string_view key) {
  // The cast keeps the low 32 bits: -1 becomes 4294967295 and 4294967296 becomes 0.
  return static_cast<std::uint32_t>(doc.Get(key).Int());
}

}  // namespace

void ServeImageCommands(EnvelopeDispatcher& d, Device& dev) {
  d.Serve("session", "read",
          [&dev](const std::string& body) { return ImageSessionRead(dev, body); });
  d.Serve("session", "write",
          [&dev](const std::string& body) { return ImageSessionWrite(dev, body); });
  d.Serve("erase", "write", [&dev](const std::string& body) { return ImageEraseWrite(dev, body); });
  d.Serve("data", "write", [&dev](const std::string& body) { return ImageDataWrite(dev, body); });
  d.Serve("data", "read", [&dev](const std::string& body) { return ImageDataRead(dev, body); });
  d.Serve("active", "write",
          [&dev](const std::string& body) { return ImageActiveWrite(dev, body); });
}

std::string ImageSessionRead(Device& dev, const std::string&) {
  Reply r("session", "read");
  const auto [rc, session] = ImageSessionReadFunc(dev);
  r.SetRc(rc);
  // After a failed exchange the body still appears, with session 0 and rc 1.
  r.SetBody(Json{{"session", session}});
  return r.Text();
}

std::string ImageSessionWrite(Device& dev, const std::string& body) {
  Reply r("session", "write");
  const JsonDoc doc = JsonDoc::Parse(body);
  if (!doc.Valid()) return r.Text();
  // The session value is passed on as a full 64-bit integer and is not cut to 32 bits.
  const std::int64_t session = doc.Get("session").Int();
  console::Printf("the Session Write {}\r\n", session);
  r.SetRc(ImageSessionWriteFunc(dev, session));
  return r.Text();
}

std::string ImageEraseWrite(Device& dev, const std::string& body) {
  Reply r("erase", "write");
  const JsonDoc doc = JsonDoc::Parse(body);
  if (!doc.Valid()) return r.Text();
  const std::uint32_t address = u32(doc, "address");
  const std::uint32_t length = u32(doc, "length");
  console::Printf("the erase address 0x{:x}, len: {}\r\n", address, length);
  r.SetRc(ImageEraseWriteFunc(dev, address, length));
  return r.Text();
}

std::string ImageDataWrite(Device& dev, const std::string& body) {
  Reply r("data", "write");
  const JsonDoc doc = JsonDoc::Parse(body);
  if (!doc.Valid()) return r.Text();
  Bytes data;
  // Each element keeps its low 8 bits, so 256 becomes 0 and -1 becomes 255. A missing "data" array
  // gives no bytes.
  for (const JsonValue& v : doc.Get("data").Elements())
    data.push_back(static_cast<std::uint8_t>(v.Int()));
  r.SetRc(
      ImageDataWriteFunc(dev, u32(doc, "address"), u32(doc, "length"), u32(doc, "offset"), data));
  return r.Text();
}

std::string ImageDataRead(Device& dev, const std::string& body) {
  Reply r("data", "read");
  const JsonDoc doc = JsonDoc::Parse(body);
  if (!doc.Valid()) return r.Text();
  nmp::ImageDataReadCmd cmd;
  cmd.Address = u32(doc, "address");
  cmd.Len = u32(doc, "length");
  cmd.Off = u32(doc, "offset");
  console::Printf("the data read address 0x{:x}, len: {} ,offset {}\r\n", cmd.Address, cmd.Len,
                  cmd.Off);
  Result<nmp::ImageDataReadResult> res = dev.Run(cmd);
  // A failed exchange keeps rc 1 and sends no body.
  if (!res) return r.Text();
  r.SetRc(res->Rsp.Rc);
  // A response without data still replies with an empty "data" array.
  r.SetBody(Json{{"data", res->Rsp.Data.value_or(Bytes{})}});
  return r.Text();
}

std::string ImageActiveWrite(Device& dev, const std::string& body) {
  Reply r("active", "write");
  const JsonDoc doc = JsonDoc::Parse(body);
  if (!doc.Valid()) return r.Text();
  nmp::ImageActiveWriteCmd cmd;
  cmd.Address = u32(doc, "address");
  cmd.Len = u32(doc, "length");
  cmd.Crc = u32(doc, "crc");
  console::Printf("the active address 0x{:x}, len: {} ,crc {}\r\n", cmd.Address, cmd.Len, cmd.Crc);
  Result<nmp::ImageActiveWriteResult> res = dev.Run(cmd);
  // A failed exchange gives rc 1; otherwise the device's own code is used.
  r.SetRc(res ? res->Rsp.Rc : 1);
  return r.Text();
}

}  // namespace kelp::command
