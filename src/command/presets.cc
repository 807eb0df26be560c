/*
 * Serves the amplifier's preset commands. Each handler parses its JSON body, runs one tune-mode
 * read or write through the device, converts the slot name between GB18030 and UTF-8, and answers
 * with a Reply. Reads and actions are also published to the link's state sink, and device
 * responses are logged to the link logger.
 */
#include "command/presets.h"

#include <optional>

#include "command/preset_name.h"
#include "core/console.h"
#include "core/json_doc.h"
#include "log/link_logger.h"
#include "nmp/nmp_codec.h"
#include "nmp/xact.h"
#include "state/changes.h"

namespace kelp::command {
namespace {

// Any code that is neither call nor store, including an unknown one, is reported as a deletion.
state::EventKind actionKind(std::int32_t code) {
  if (code == kPresetCall) return state::EventKind::kPresetCalled;
  if (code == kPresetStore) return state::EventKind::kPresetStored;
  return state::EventKind::kPresetDeleted;
}

void publish(Device& dev, state::Change c) { dev.Link().StateSink().Publish(std::move(c)); }

// Unknown action text yields nullopt, and each caller then returns without sending anything to the
// device.
std::optional<std::int32_t> actionCode(std::string_view action) {
  if (action == "call") return kPresetCall;
  if (action == "store") return kPresetStore;
  if (action == "delete") return kPresetDelete;
  return std::nullopt;
}

// One tune-mode read of a slot. A failed exchange carries its error; otherwise the device's
// response is returned whatever its Rc.
Result<nmp::TuneModeReadRsp> readSlot(Device& dev, std::int32_t preset) {
  nmp::TuneModeReadCmd cmd;
  cmd.Preset = preset;
  Result<nmp::TuneModeReadResult> res = dev.Run(cmd);
  if (!res) return res.error();
  return res->Rsp;
}

void logSlot(Device& dev, const nmp::TuneModeReadRsp& rsp) {
  dev.Link().Slogger().Infof("the Preset read {}", nmp::Describe(nmp::NmpRsp(rsp)));
}

// The client's text of a slot's name, or nullopt after the console line of a decoding error.
std::optional<std::string> slotName(const nmp::TuneModeReadRsp& rsp) {
  Result<std::string> name = PresetNameFromDevice(rsp.Name);
  if (!name) {
    console::Printf("转换到 UTF-8 错误: {}\n", name.error().Message());
    return std::nullopt;
  }
  return std::move(*name);
}

}  // namespace

void ServePresets(EnvelopeDispatcher& d, Device& dev) {
  d.Serve("preset", "read", [&dev](const std::string& body) { return PresetRead(dev, body); });
  d.Serve("presetAll", "read",
          [&dev](const std::string& body) { return PresetAllRead(dev, body); });
  d.Serve("preset", "write", [&dev](const std::string& body) { return PresetWrite(dev, body); });
}

std::string PresetRead(Device& dev, const std::string& body) {
  Reply r("preset", "read");
  const JsonDoc doc = JsonDoc::Parse(body);
  if (!doc.Valid()) return r.Text();
  Result<nmp::TuneModeReadRsp> rsp =
      readSlot(dev, static_cast<std::int32_t>(doc.Get("preset").Int()));
  if (!rsp) return r.Text();
  logSlot(dev, *rsp);
  // Rc is set before the name is decoded, so a decoding failure still replies with the device's
  // code, but with no body and no published read.
  r.SetRc(rsp->Rc);
  std::optional<std::string> name = slotName(*rsp);
  if (!name) return r.Text();
  const auto preset = static_cast<int>(doc.Get("preset").Int());
  // Name and CRC are published only when the device reported Rc 0; otherwise the slot is marked as
  // answered but not valid.
  publish(dev, state::PresetRead({preset, true, rsp->Rc == 0, rsp->Rc == 0 ? *name : "",
                                  rsp->Rc == 0 ? rsp->Crc : 0}));
  r.SetBody(Json{{"name", *name}, {"crc", rsp->Crc}});
  return r.Text();
}

std::string PresetAllRead(Device& dev, const std::string&) {
  Reply r("presetAll", "read");
  Json list = Json::array();
  std::vector<state::PresetSlot> slots;
  for (int slot = kPresetFirst; slot <= kPresetLast; ++slot) {
    Result<nmp::TuneModeReadRsp> rsp = readSlot(dev, slot);
    if (rsp) logSlot(dev, *rsp);
    // A failed exchange and a nonzero Rc both list the slot as not valid.
    if (!rsp || rsp->Rc != 0) {
      list.push_back(Json{{"preset", slot}, {"valid", false}, {"name", ""}, {"crc", 0}});
      // A slot whose read failed is not known to be empty.
      slots.push_back({slot, rsp.has_value(), false, "", 0});
      continue;
    }
    std::optional<std::string> name = slotName(*rsp);
    // One undecodable name abandons the whole list: the reply goes out with rc never set, no body,
    // and no published listing.
    if (!name) return r.Text();
    list.push_back(Json{{"preset", slot}, {"valid", true}, {"name", *name}, {"crc", rsp->Crc}});
    slots.push_back({slot, true, true, *name, rsp->Crc});
  }
  publish(dev, state::PresetsListed(std::move(slots)));
  r.SetRc(0);
  r.SetBody(Json{{"list", std::move(list)}});
  return r.Text();
}

std::string PresetWrite(Device& dev, const std::string& body) {
  Reply r("preset", "write");
  const JsonDoc doc = JsonDoc::Parse(body);
  if (!doc.Valid()) return r.Text();
  const auto preset = static_cast<std::int32_t>(doc.Get("preset").Int());
  // The name is encoded before the action is checked, so an unencodable name fails even a call or
  // a delete.
  Result<std::string> name = PresetNameToDevice(doc.Get("name").Text());
  if (!name) {
    console::Printf("转换到 GB2312 错误: {}\n", name.error().Message());
    return r.Text();
  }
  const std::optional<std::int32_t> action = actionCode(doc.Get("action").Text());
  if (!action) return r.Text();
  // The published event carries the client's UTF-8 name as sent, not the cut GB18030 bytes.
  const std::string utf8Name = doc.Get("name").Text();
  dev.Link().Slogger().Infof("the gb2312Str len: {}", name->size());

  nmp::TuneModeWriteCmd cmd;
  cmd.Type = *action;
  cmd.Preset = preset;
  cmd.Name = std::move(*name);
  Result<nmp::TuneModeWriteResult> res = dev.Run(cmd);
  // Published before the result is checked; the success flag is false for a failed exchange or a
  // nonzero Rc.
  publish(dev, state::PresetAction(actionKind(*action), preset, utf8Name, res && res->Rsp.Rc == 0));
  if (!res) return r.Text();
  dev.Link().Slogger().Infof("the Preset write {}", nmp::Describe(nmp::NmpRsp(res->Rsp)));
  r.SetRc(res->Rsp.Rc);
  return r.Text();
}

std::string AmpPreset(Device& dev, std::string_view payload) {
  console::Printf("### {}\n", payload);
  const JsonDoc doc = JsonDoc::Parse(payload);
  // An invalid document is only reported on the console; the fields are still looked up.
  if (!doc.Valid()) console::Line("Json is not valid!!!");
  const std::string type = doc.Get("type").Text();
  const auto preset = static_cast<std::int32_t>(doc.Get("preset").Int());
  console::Printf("Preset  {} {}\n", type, preset);
  const std::optional<std::int32_t> action = actionCode(type);
  if (!action) return {};
  Result<std::string> reply = AmpTuneMode(dev, *action, preset);
  return reply ? std::move(*reply) : std::string();
}

Result<std::string> AmpTuneMode(Device& dev, std::int32_t type, std::int32_t preset) {
  nmp::TuneModeWriteCmd cmd;
  cmd.Type = type;
  cmd.Preset = preset;
  // The name sent is built from the slot number for every action, so preset 3 gives "preset 3".
  cmd.Name = "preset " + std::to_string(preset);
  Result<nmp::TuneModeWriteResult> res = dev.Run(cmd);
  // Published before the error check, so a failed exchange is still reported as an unsuccessful
  // action.
  publish(dev, state::PresetAction(actionKind(type), preset, cmd.Name, res && res->Rsp.Rc == 0));
  if (!res) return res.error();
  dev.Link().Slogger().Infof("==== Tune Mode status {}", nmp::Describe(nmp::NmpRsp(res->Rsp)));
  console::Printf("==== Tune Mode:  {}\n", res->Rsp.Rc);
  return JsonText(Json{{"rc", res->Rsp.Rc}});
}

}  // namespace kelp::command
