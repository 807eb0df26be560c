/*
 * Answers the small commands by turning one device exchange each into JSON text; link status and
 * version make no exchange. Successful device-info and clipper reads, meaning a device rc of 0,
 * are also published to the link's state sink as events; failed exchanges publish nothing. A
 * log-level write reports its outcome only on the console.
 */
#include "command/device_info.h"

#include "command/envelope.h"
#include "core/console.h"
#include "core/json_doc.h"
#include "nmp/xact.h"
#include "state/changes.h"

namespace kelp::command {

std::string LinkStatus(const link::SesnSource& link) {
  return JsonText(Json{{"rc", link.IsClosing() ? 1 : 0}});
}

std::string Version(const std::string&) {
  Reply r("version", "read");
  r.SetRc(0);
  r.SetBody(Json{{"version", kServerVersion}});
  return r.Text();
}

std::string SmsInfoRead(Device& dev, const std::string&) {
  Reply r("Info", "read");
  nmp::SmsInfoReadCmd cmd;
  Result<nmp::SmsInfoReadResult> res = dev.Run(cmd);
  // Reply starts with rc 1, so a failed exchange returns the method, type and rc 1 with no body.
  if (!res) return r.Text();
  const nmp::SmsInfoReadRsp& rsp = res->Rsp;
  r.SetRc(rsp.Rc);
  // Only a device rc of 0 publishes the identity, but the body is filled either way with whatever
  // the response holds.
  if (rsp.Rc == 0)
    dev.Link().StateSink().Publish(
        state::DeviceInfoRead({true, rsp.Name, rsp.SwVersion, rsp.HwVersion, rsp.SwCrc}));
  r.SetBody(Json{{"name", rsp.Name},
                 {"sw_ver", rsp.SwVersion},
                 {"sw_crc", rsp.SwCrc},
                 {"hw_ver", rsp.HwVersion}});
  return r.Text();
}

std::string AmpTuneCliperStatus(Device& dev) {
  nmp::TuneCliperReadCmd cmd;
  Result<nmp::TuneCliperReadResult> res = dev.Run(cmd);
  // A failed exchange gives the fixed text {"rc":1,"cliper":0}; the device is not asked again.
  if (!res) return JsonText(Json{{"rc", 1}, {"cliper", 0}});
  const nmp::TuneCliperReadRsp& rsp = res->Rsp;
  console::Printf("##TuneCliper status {}, rc: {} \r\n", rsp.Cliper, rsp.Rc);
  if (rsp.Rc == 0) dev.Link().StateSink().Publish(state::ClipperRead(rsp.Cliper));
  return JsonText(Json{{"rc", rsp.Rc}, {"cliper", rsp.Cliper}});
}

void AmpTuneLog(Device& dev, std::string_view payload) {
  console::Printf("### {}\n", payload);
  const JsonDoc doc = JsonDoc::Parse(payload);
  if (!doc.Valid()) console::Line("Json is not valid!!!");
  // A level outside the 32-bit range wraps, as the device field is 32 bits wide.
  (void)AmpTuneLogLevel(dev, static_cast<std::int32_t>(doc.Get("level").Int()));
}

Result<void> AmpTuneLogLevel(Device& dev, std::int32_t level) {
  nmp::TuneLogWriteCmd cmd;
  cmd.Level = level;
  Result<nmp::TuneLogWriteResult> res = dev.Run(cmd);
  if (!res) {
    console::Printf("Log Level error {}\n", res.error().Message());
    // The error is returned, but AmpTuneLog discards it, so the client sees nothing of it.
    return res.error();
  }
  console::Printf("##Log Leve status::  {}\n", res->Rsp.Rc);
  return Ok();
}

}  // namespace kelp::command
