/*
 * Exercises DeviceModel through its public methods, mostly on a 450-byte image whose byte i is i*7
 * truncated to 8 bits, so read contents are predictable. Table-driven cases check the range limits
 * of tune reads and writes and the payload shapes per parameter module. Other tests cover the
 * preset store/call/delete cycle, flash erase/write/read across offsets and pages, and the timing
 * of session restarts. One test uses the default EQ image to check where parameter writes land in
 * the tuning memory.
 */
#include "device_model.h"

#include <gtest/gtest.h>

#include "crc32.h"
#include "default_eq_image.h"

namespace kelp::ampsim {
namespace {

DeviceModel model(std::size_t size = 450) {
  DeviceConfig cfg;
  cfg.eqImage.resize(size);
  // Example: byte 7 holds 49 and byte 0 holds 0; later tests check both values.
  for (std::size_t i = 0; i < size; ++i) cfg.eqImage[i] = static_cast<std::uint8_t>(i * 7);
  return DeviceModel(cfg);
}

TEST(DeviceModel, TuneReadsComeInPiecesUpToTheMemorySize) {
  DeviceModel d = model();
  struct Case {
    std::uint32_t addr, len;
    std::int64_t rc;
    std::size_t got;
  };
  // readPiece keeps its default of 200, so a request for 1000 bytes yields 200. From 400, only 50
  // bytes remain. 450 is exactly the end (Ok, empty), while 451 and 0xFFFFFFFF lie past it. A
  // length of 0 is Ok and empty.
  for (const Case& c :
       {Case{0, 200, kRcOk, 200}, Case{0, 1000, kRcOk, 200}, Case{400, 200, kRcOk, 50},
        Case{450, 200, kRcOk, 0}, Case{451, 1, kRcInvalid, 0}, Case{10, 0, kRcOk, 0},
        Case{0xFFFFFFFFu, 200, kRcInvalid, 0}}) {
    const auto r = d.TuneRead(c.addr, c.len);
    EXPECT_EQ(r.rc, c.rc) << c.addr << "+" << c.len;
    EXPECT_EQ(r.data.size(), c.got) << c.addr << "+" << c.len;
    // `max` is always the full memory size, even for rejected reads.
    EXPECT_EQ(r.max, 450u);
  }
  EXPECT_EQ(d.TuneRead(7, 1).data, Bytes{49});
}

TEST(DeviceModel, TuneWritesStayInsideTheMemory) {
  DeviceModel d = model();
  EXPECT_EQ(d.TuneWrite(448, 2, Bytes{1, 2}), kRcOk);
  EXPECT_EQ(d.TuneRead(448, 2).data, (Bytes{1, 2}));
  EXPECT_EQ(d.TuneWrite(449, 2, Bytes{1, 2}), kRcInvalid);
  EXPECT_EQ(d.TuneWrite(0xFFFFFFFFu, 2, Bytes{1, 2}), kRcInvalid) << "no wrap-around";
  EXPECT_EQ(d.TuneWrite(0, 3, Bytes{1, 2}), kRcInvalid) << "len must match the data";
}

TEST(DeviceModel, PresetsStoreCallAndDelete) {
  DeviceModel d = model();
  EXPECT_EQ(d.PresetRead(1).rc, kRcNoEntry);
  EXPECT_EQ(d.PresetAction(0, 1, ""), kRcNoEntry) << "call of an empty slot";
  Bytes image;
  // Reads the memory in 200-byte pieces at 0, 200 and 400 (200 + 200 + 50 bytes). The CRC of these
  // 450 bytes is what a store must record.
  for (std::uint32_t off = 0; off < 450; off += 200) {
    const Bytes piece = d.TuneRead(off, 200).data;
    image.insert(image.end(), piece.begin(), piece.end());
  }
  // The name is passed as raw bytes and must come back byte for byte.
  EXPECT_EQ(d.PresetAction(1, 1, "\xb0\xa1"), kRcOk);
  const auto stored = d.PresetRead(1);
  EXPECT_EQ(stored.rc, kRcOk);
  EXPECT_EQ(stored.name, "\xb0\xa1");
  EXPECT_EQ(stored.crc, Crc32(image));

  // Byte 0 was 0 when the preset was stored, so reading 0 after the call proves that the call
  // copied the image back.
  ASSERT_EQ(d.TuneWrite(0, 1, Bytes{0xEE}), kRcOk);
  EXPECT_EQ(d.PresetAction(0, 1, ""), kRcOk);
  EXPECT_EQ(d.TuneRead(0, 1).data, Bytes{0}) << "the call restored the stored image";
  EXPECT_EQ(d.PresetAction(2, 1, ""), kRcOk);
  EXPECT_EQ(d.PresetRead(1).rc, kRcNoEntry);
  // A second delete finds the slot already empty.
  EXPECT_EQ(d.PresetAction(2, 1, ""), kRcNoEntry);
  // Slots are numbered 1 to 6, so both 0 and 7 are out of range.
  EXPECT_EQ(d.PresetAction(1, 0, ""), kRcInvalid);
  EXPECT_EQ(d.PresetAction(1, 7, ""), kRcInvalid);
  EXPECT_EQ(d.PresetAction(3, 1, ""), kRcInvalid) << "unknown action";
}

TEST(DeviceModel, ParameterWritesAreCheckedPerModule) {
  DeviceModel d = model();
  struct Case {
    std::int64_t md, ch;
    std::size_t size;
    std::int64_t rc;
  };
  // Module 1 accepts any multiple of 4, including 0, but not 6. Channel 11 is accepted and 12 and
  // -1 are not. Module 7 takes only channel 256, and module 5 is unknown.
  for (const Case& c : {Case{1, 0, 64, kRcOk}, Case{1, 0, 0, kRcOk}, Case{1, 0, 6, kRcInvalid},
                        Case{2, 11, 24, kRcOk}, Case{2, 12, 24, kRcInvalid},
                        Case{2, -1, 24, kRcInvalid}, Case{4, 3, 8, kRcOk}, Case{6, 3, 12, kRcOk},
                        Case{7, 256, 12, kRcOk}, Case{7, 3, 12, kRcInvalid}, Case{8, 3, 16, kRcOk},
                        Case{8, 3, 15, kRcInvalid}, Case{5, 0, 8, kRcInvalid}}) {
    EXPECT_EQ(d.ParamWrite(c.md, c.ch, Bytes(c.size)), c.rc)
        << c.md << "/" << c.ch << "/" << c.size;
  }
  // A count byte of 2 needs 1 + 5*2 = 11 bytes; after pop_back only 10 remain.
  Bytes block = {2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(d.ParamWrite(12, 0, block), kRcOk);
  block.pop_back();
  EXPECT_EQ(d.ParamWrite(12, 0, block), kRcInvalid) << "count byte promises two biquads";
}

// Little-endian 4-byte integers, as the server's parameter records carry them.
Bytes Record(std::initializer_list<std::int32_t> values) {
  // Example: -3 becomes FD FF FF FF.
  Bytes out;
  for (std::int32_t v : values) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  }
  return out;
}

TEST(DeviceModel, ParameterWritesChangeTheEqImage) {
  // The default image is used so that parameter writes meet the layout that ApplyParamWrite
  // expects. Each case writes one parameter and then reads back the given bytes at the given
  // address.
  DeviceConfig cfg;
  cfg.eqImage = DefaultEqImage();
  DeviceModel d(cfg);
  struct Case {
    std::int64_t md, ch;
    Bytes data;
    std::uint32_t addr;
    Bytes image;
  };
  const Case cases[] = {
      // gain -3 dB, muted: flags 2, -30 tenths big-endian
      {6, 2, Record({-3, 1, 0}), 2886, {0x02, 0xFF, 0xE2}},
      {7, 256, Record({6, 0, 1}), 2916, {0x01, 0x00, 0x3C}},
      // slot 3 of channel 1: 1000 Hz, Q 2 (code 200), -3.5 dB (-7 half dB), type 11,
      // active; the factory entry's order 2 stays
      {2, 1, Record({3, 1000, 2, -7, 11, 0}), 234 + 18, {0x03, 0xE8, 0x32, 0x0B, 0x55, 0x10}},
      // the block's slot 0: 1000 Hz, Q 0.5, type 11, -3 dB
      {12, 0, {0x01, 0x03, 0xE8, 0x0C, 0x8B, 0x12}, 0, {0x03, 0xE8, 0x0C, 0x8B, 0x5A, 0x10}},
      {4, 2, Record({480, 0}), 2812, {0xE0, 0x01}},
      // limiter in half units: gain -6, threshold -10, attack 5, release 100 (in tens)
      {8, 1, Record({-12, -20, 10, 200}), 2836, {0xFA, 0xF6, 0x05, 0x0A}},
      {1, 3, Record({1, 0, -1}), 2919 + 48, {0x01, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    // ASSERT stops the loop at a rejected write, because reading back its bytes would then prove
    // nothing.
    ASSERT_EQ(d.ParamWrite(c.md, c.ch, c.data), kRcOk) << c.md;
    // Every expected slice is well under the default readPiece of 200 bytes, so one TuneRead
    // returns all of it.
    EXPECT_EQ(d.TuneRead(c.addr, static_cast<std::uint32_t>(c.image.size())).data, c.image)
        << "module " << c.md;
  }
}

TEST(DeviceModel, FlashErasesWritesAndReadsBack) {
  DeviceModel d = model();
  // Lands at 0x1006 and 0x1007; the rest of the image stays erased.
  EXPECT_EQ(d.FlashWrite(0x1000, 8, 6, Bytes{1, 2}), kRcOk);
  EXPECT_EQ(d.FlashWrite(0x1000, 8, 7, Bytes{1, 2}), kRcInvalid) << "past the image's end";
  // Reads 0x1005..0x1008: the unwritten bytes on both sides read as 0xFF.
  EXPECT_EQ(d.FlashRead(0x1000, 4, 5).second, (Bytes{0xFF, 1, 2, 0xFF}));
  // Erases 0x1000..0x1006, so 0x1006 is cleared and 0x1007 keeps its 2.
  EXPECT_EQ(d.FlashErase(0x1000, 7), kRcOk);
  EXPECT_EQ(d.FlashRead(0x1000, 4, 5).second, (Bytes{0xFF, 0xFF, 2, 0xFF}));
  // 0xFFFFFFF0 + 0x20 passes 2^32.
  EXPECT_EQ(d.FlashErase(0xFFFFFFF0u, 0x20), kRcInvalid);
  // Writes across a page boundary land in both pages.
  EXPECT_EQ(d.FlashWrite(0x1FFF, 2, 0, Bytes{7, 8}), kRcOk);
  // 0x1FFF is the last byte of the page at 0x1000, and 0x2000 starts the next page.
  EXPECT_EQ(d.FlashRead(0x1FFF, 2, 0).second, (Bytes{7, 8}));
}

TEST(DeviceModel, SessionSwitchRestartsTheDevice) {
  DeviceConfig cfg;
  cfg.eqImage.resize(10);
  cfg.restart = std::chrono::milliseconds(100);
  DeviceModel d(cfg);
  const auto t0 = DeviceModel::Clock::now();
  EXPECT_EQ(d.SessionWrite(2, false, t0), kRcOk);
  EXPECT_EQ(d.Session(), 2);
  // The restart window is 100 ms from t0.
  EXPECT_TRUE(d.Restarting(t0 + std::chrono::milliseconds(50)));
  EXPECT_FALSE(d.Restarting(t0 + std::chrono::milliseconds(100)));
  EXPECT_EQ(d.SessionWrite(1, true, t0), kRcOk);
  EXPECT_EQ(d.Session(), 2) << "stuck";
  // Only modes 1 and 2 exist.
  EXPECT_EQ(d.SessionWrite(3, false, t0), kRcInvalid);
}

}  // namespace
}  // namespace kelp::ampsim
