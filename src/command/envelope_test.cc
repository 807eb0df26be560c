/*
 * Drives the envelope helpers with tables of inputs. It covers parsing with reordered keys,
 * string, object and array bodies, and truncated or non-JSON payloads. It also checks reply key
 * order and in-place rc replacement, the escaping of device texts, and the dispatcher's exact,
 * case-sensitive pair matching.
 */
#include "command/envelope.h"

#include <gtest/gtest.h>

#include "core/json_doc.h"

namespace kelp::command {
namespace {

TEST(ParseEnvelope, ReadsMethodTypeAndBodyText) {
  struct Case {
    std::string payload, method, type, body;
  };
  // An object body comes back compact ({"preset": 2} becomes {"preset":2}), and a string body
  // comes back as its content, so both spellings give the same body text.
  const Case cases[] = {
      {R"({"method":"preset","type":"read","body":{"preset": 2}})", "preset", "read",
       R"({"preset":2})"},
      {R"({"method":"version","type":"read"})", "version", "read", ""},
      {R"({"method":"session","type":"write","body":"{\"session\":2}"})", "session", "write",
       R"({"session":2})"},
      {R"({"type":"read","method":"info","body":[1,2]})", "info", "read", "[1,2]"},
      // A payload that breaks off keeps the members completed before the break.
      {R"({"method":"preset","type":"write","body":{"preset":1,"na)", "preset", "write", ""},
      {"not json", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    const EnvelopeReq req = ParseEnvelope(c.payload);
    EXPECT_EQ(req.method, c.method) << c.payload;
    EXPECT_EQ(req.type, c.type) << c.payload;
    EXPECT_EQ(req.body, c.body) << c.payload;
  }
}

TEST(Reply, KeysInOrderAndRcReplacedInPlace) {
  Reply r("preset", "read");
  EXPECT_EQ(r.Text(), R"({"method":"preset","type":"readRsp","rc":1})");
  // 4294967295 is the largest unsigned 32-bit value; it must print as a plain integer, without a
  // sign or exponent.
  r.SetBody(Json{{"name", "a"}, {"crc", 4294967295u}});
  // SetRc is called after SetBody, yet "rc" must stay before "body" in the text, proving the value
  // is replaced in its original position.
  r.SetRc(0);
  EXPECT_EQ(r.Text(),
            R"({"method":"preset","type":"readRsp","rc":0,"body":{"name":"a","crc":4294967295}})");
}

// Device texts with quotes, backslashes and control characters stay valid JSON and come back
// unchanged; plain texts come out as written.
TEST(Reply, DeviceTextsSurviveIntact) {
  // The texts cover a quote, a backslash, a tab control character, non-ASCII text, braces and a
  // plain string.
  const std::string texts[] = {"D4460 \"Pro\"", R"(C:\amp\)", "tab\there",
                               "放大器",        "{x}\"",      "plain"};
  for (const std::string& t : texts) {
    Reply r("Info", "read");
    r.SetRc(0);
    r.SetBody(Json{{"name", t}});
    const std::string text = r.Text();
    ASSERT_TRUE(JsonValid(text)) << text;
    // The dotted path "body.name" reads the nested member back for the round-trip check.
    EXPECT_EQ(JsonDoc::Parse(text).Get("body.name").Text(), t);
  }
  // Without SetRc the reply keeps its starting rc of 1.
  Reply plain("Info", "read");
  plain.SetBody(Json{{"name", "plain"}});
  EXPECT_EQ(plain.Text(), R"({"method":"Info","type":"readRsp","rc":1,"body":{"name":"plain"}})");
}

TEST(EnvelopeDispatcher, ServesOnlyExactPairs) {
  EnvelopeDispatcher d;
  d.Serve("version", "read", [](const std::string& body) { return "v:" + body; });
  EXPECT_EQ(ToString(d.Dispatch(R"({"method":"version","type":"read","body":{"a":1}})")),
            R"(v:{"a":1})");
  // A missing body reaches the operation as "", so the reply is just the prefix.
  EXPECT_EQ(ToString(d.Dispatch(R"({"method":"version","type":"read"})")), "v:");
  // Each refused payload differs in one way: a wrong type, a capitalised method or type, an empty
  // method, a missing type, an empty payload, or a trailing space.
  const char* refused[] = {
      R"({"method":"version","type":"write"})",
      R"({"method":"Version","type":"read"})",
      R"({"method":"version","type":"Read"})",
      R"({"method":"","type":"read"})",
      R"({"method":"version"})",
      "",
      R"({"method":"version ","type":"read"})",
  };
  for (const char* p : refused) EXPECT_TRUE(d.Dispatch(p).empty()) << p;
}

}  // namespace
}  // namespace kelp::command
