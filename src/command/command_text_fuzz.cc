// Client and device texts the command channel reads: envelope payloads from SerialRead and
// GB18030 preset names from the amplifier. Nothing may crash, and what reaches a reply must
// be valid UTF-8 and valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command/envelope.h"
#include "core/json_doc.h"
#include "core/utf8.h"
#include "platform/gb18030.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kelp::command::EnvelopeReq req = kelp::command::ParseEnvelope(text);

  kelp::command::Reply reply(req.method, req.type);
  kelp::Result<std::string> name = kelp::platform::Gb18030ToUtf8(text);
  if (!name) std::abort();
  const std::string clean = kelp::DropInvalidScalars(*name);
  if (kelp::DropInvalidScalars(clean) != clean) std::abort();
  reply.SetBody(kelp::Json{{"name", clean}, {"body", req.body}});
  if (!kelp::JsonValid(reply.Text())) std::abort();
  return 0;
}
