/*
 * Checks DecodeBody through BodyToJson: every kept value kind, indefinite maps, and inputs that
 * must fail.
 */
#include "body.h"

#include <gtest/gtest.h>

#include "request_log.h"

namespace kelp::ampsim {
namespace {

TEST(Body, DecodesEveryValueKindAndSkipsOthers) {
  // {"a": 24, "b": -1, "name": <GB18030 text>, "data": h'0102', "n": null, "f": 1.5,
  //  "arr": [1], 7: 1}
  const Bytes cbor = {0xA8, 0x61, 'a',  0x18, 0x18, 0x61, 'b',  0x20, 0x64, 'n',
                      'a',  'm',  'e',  0x62, 0xB0, 0xA1, 0x64, 'd',  'a',  't',
                      'a',  0x42, 0x01, 0x02, 0x61, 'n',  0xF6, 0x61, 'f',  0xF9,
                      0x3E, 0x00, 0x63, 'a',  'r',  'r',  0x81, 0x01, 0x07, 0x01};
  auto body = DecodeBody(cbor);
  ASSERT_TRUE(body) << body.error().Message();
  // The half float 1.5 (0xF9), the array and the integer key 7 are gone; the non-UTF-8 text shows
  // as hex, and the byte string as a hex string.
  EXPECT_EQ(BodyToJson(*body).dump(),
            R"({"a":24,"b":-1,"name":{"hex":"b0a1"},"data":"0102","n":null})");
}

TEST(Body, IndefiniteMapsAndUtf8Text) {
  const Bytes cbor = {0xBF, 0x61, 't', 0x63, 0xE4, 0xB8, 0xAD, 0xFF};  // {_ "t": "中"}
  auto body = DecodeBody(cbor);
  ASSERT_TRUE(body);
  EXPECT_EQ(BodyToJson(*body)["t"], "中");
}

TEST(Body, RejectsWhatIsNotAMap) {
  EXPECT_FALSE(DecodeBody(Bytes{0x01}));
  EXPECT_FALSE(DecodeBody(Bytes{}));
  // 0xA1 announces one entry and 0x61 a one-byte text key, but no byte follows.
  EXPECT_FALSE(DecodeBody(Bytes{0xA1, 0x61})) << "truncated";
  EXPECT_FALSE(DecodeBody(Bytes{0xA1, 0x61, 'a', 0x62, 0xC3})) << "text longer than the input";
}

}  // namespace
}  // namespace kelp::ampsim
