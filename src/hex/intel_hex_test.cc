/*
 * Tests the Intel HEX parser on hand-written records, on malformed inputs and on large files. Each
 * input goes through both the text and the stream overload, and both must give the same segments
 * or the same line-numbered error. A fixture then has srec_cat and the python intelhex module
 * write random segments into a temporary directory, and checks that parsing returns exactly those
 * segments. These tool tests need both tools installed and /tmp writable.
 */
#include "hex/intel_hex.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace kelp::hex {
namespace {

namespace fs = std::filesystem;

// Covers every supported record type, a CRLF ending, a blank line, padding, lower-case digits and
// text after the end record; the 05 record is checked but adds no bytes.
TEST(IntelHex, ParsesEveryRecordType) {
  const char* text =
      ":0400100001020304E2\n"  // data at 0x10
      ":02000004080AE8\n"      // linear base 0x080A0000
      ":02FFFE00AABB9C\r\n"    // data at 0x080AFFFE, CRLF line
      "\n"
      "   :02000002F0000C  \n"  // segment base 0xF0000, padded with blanks
      ":01000000cc33\n"         // lower-case hex, data at 0xF0000
      ":0400000508000000EF\n"   // start linear address
      ":00000001FF\n"
      "anything after the end is ignored\n";
  auto img = ParseIntelHex(std::string_view(text));
  ASSERT_TRUE(img) << img.error().msg;
  // Segments come back sorted by address, not in file order: the segment-addressed byte at 0xF0000
  // lands between the first record and the linear-addressed pair.
  EXPECT_EQ(
      img->Segments(),
      (std::vector<Segment>{{0x10, {1, 2, 3, 4}}, {0xF0000, {0xCC}}, {0x080AFFFE, {0xAA, 0xBB}}}));
}

TEST(IntelHex, EmptyFileWithEndRecordGivesEmptyImage) {
  auto img = ParseIntelHex(std::string_view(":00000001FF"));
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->Empty());
}

TEST(IntelHex, RefusesMalformedFilesNamingTheLine) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "line 0: missing end-of-file record"},
      {":0100000001FE\n", "line 1: missing end-of-file record"},
      {"0100000001FE\n", "line 1: record does not start with ':'"},
      {":0100000001F\n", "line 1: odd number of hex digits"},
      {":01000000G1FE\n", "line 1: invalid hex digit"},
      {":00000001\n", "line 1: record too short"},
      {":0200000001FD\n", "line 1: byte count does not match the record length"},
      {":0100000001FF\n", "line 1: checksum mismatch"},
      {":00000001FF00\n", "line 1: byte count does not match the record length"},
      {"\n:0100000001FE\n:0100000002FD\n", "line 3: data segments overlap"},
      {":00000003FD\n", "line 1: unsupported record type 03"},
      {":0400000300001234B3\n", "line 1: unsupported record type 03"},
      {":01000001AA54\n", "line 1: malformed end-of-file record"},
      {":0100000400FB\n", "line 1: malformed extended linear address record"},
      {":020001040000F9\n", "line 1: malformed extended linear address record"},
      {":03000002000000FB\n", "line 1: malformed extended segment address record"},
      {":020000050000F9\n", "line 1: malformed start linear address record"},
      {":02000004FFFFFC\n:02FFFF00AABB9B\n",
       "line 2: data segment passes the end of the address space"},
      {":" + std::string(600, '0') + "\n", "line 1: record too long"},
      {":01000000" + std::string(100000, '0'), "line 1: record too long"},
      {std::string(":0100000001FE\n\0\n", 16), "line 2: record does not start with ':'"},
  };
  for (const auto& c : cases) {
    auto img = ParseIntelHex(std::string_view(c.text));
    ASSERT_FALSE(img) << c.text.substr(0, 40);
    EXPECT_EQ(img.error().msg, c.error) << c.text.substr(0, 40);
    // The stream is read in 64 KiB chunks, so the overlong case also checks that a line is refused
    // while it is still growing.
    std::istringstream in(c.text);
    auto fromStream = ParseIntelHex(in);
    ASSERT_FALSE(fromStream) << c.text.substr(0, 40);
    EXPECT_EQ(fromStream.error().msg, c.error) << c.text.substr(0, 40);
  }
}

// text repeats a data/end pair 8000 times, 208000 bytes over several chunks. Parsing stops at the
// first end record, so the repeated data at address 0 never reaches the overlap check.
TEST(IntelHex, StreamAndTextAgreeAcrossChunkBoundaries) {
  std::string text;
  for (int i = 0; i < 8000; ++i)
    text += ":0100000001FE\n:00000001FF\n";  // only the first pair counts
  std::string big;
  // 0x4000 one-byte records at consecutive addresses make over 200 KiB of text; each record is
  // appended to the run before it.
  for (std::uint32_t a = 0; a < 0x4000; a += 1) {
    // The checksum is the two's complement of the sum of count, address bytes, type and data. For
    // a = 0x0123 the sum is 1 + 0x01 + 0x23 + 0x5A = 0x7F, which gives the checksum byte 0x81.
    std::uint8_t sum = static_cast<std::uint8_t>(1 + (a >> 8) + (a & 0xFF) + 0x5A);
    big += fmt::format(":01{:04X}005A{:02X}\n", a, static_cast<std::uint8_t>(-sum));
  }
  big += ":00000001FF\n";
  for (const std::string* t : {&text, &big}) {
    std::istringstream in(*t);
    auto a = ParseIntelHex(in);
    auto b = ParseIntelHex(std::string_view(*t));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Segments(), b->Segments());
  }
  // All of the adjacent records must collapse into one segment of 0x4000 bytes.
  auto segs = ParseIntelHex(std::string_view(big))->Segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].Data, Bytes(0x4000, 0x5A));
}

// Files written by independent tools at test time: srecord's srec_cat and python3's
// intelhex module. Each writes the same random segments; the parsed image must match.
class ToolFiles : public ::testing::Test {
 protected:
  // Each test gets its own fresh directory, so files generated by one test never reach another.
  void SetUp() override {
    char tmpl[] = "/tmp/kelp_hex_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // Removes the directory together with every file the tools wrote.
  void TearDown() override { fs::remove_all(dir); }

  std::vector<Segment> randomSegments(std::vector<std::pair<std::uint32_t, std::size_t>> spans) {
    // The seed depends only on the span list, so a failing case regenerates the same bytes on the
    // next run.
    std::mt19937 rng(static_cast<unsigned>(spans.size() * 7919 + spans[0].second));
    std::vector<Segment> segs;
    for (auto [addr, len] : spans) {
      Segment s{addr, Bytes(len)};
      for (auto& b : s.Data) b = static_cast<std::uint8_t>(rng());
      segs.push_back(std::move(s));
    }
    return segs;
  }

  // Writes raw binary for a tool to read and returns its full path.
  std::string write(const std::string& name, const Bytes& data) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
  }

  // Any non-zero exit, including a missing tool, fails the test and shows the command.
  void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

  // Parses through the stream overload, so the tool-written files also exercise chunked reading.
  void expectFile(const std::string& path, const std::vector<Segment>& want) {
    std::ifstream in(path, std::ios::binary);
    auto img = ParseIntelHex(in);
    ASSERT_TRUE(img) << path << ": " << img.error().msg;
    EXPECT_EQ(img->Segments(), want) << path;
  }

  fs::path dir;
};

// Each case varies one srec_cat output option: start address, address length, or data bytes per
// record (255 or 1). 0x1FFF0 + 300 crosses the 0x20000 boundary, and 0xFFFFFF00 + 256 ends exactly
// at the top of the 32-bit address space.
TEST_F(ToolFiles, SrecCatLinearAndSegmentAddressing) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::pair<std::uint32_t, std::size_t>> spans;
  } cases[] = {
      {"linear",
       "-execution-start-address=0x08000123",
       {{0x0, 700}, {0x1FFF0, 300}, {0x08000000, 1000}, {0xFFFFFF00, 256}}},
      {"segment", "-address-length=3", {{0x100, 50}, {0x1FFF0, 300}, {0xF0000, 4096}}},
      {"long_records", "-output-block-size=255", {{0x20000, 5000}}},
      {"short_records", "-output-block-size=1", {{0x7, 40}, {0x50, 3}}},
  };
  for (const auto& c : cases) {
    auto segs = randomSegments(c.spans);
    std::string cmd = "srec_cat";
    for (std::size_t i = 0; i < segs.size(); ++i) {
      // Each segment is one binary input that -offset places at its address; srec_cat merges all
      // of them into a single output file.
      cmd += fmt::format(" {} -binary -offset 0x{:X}",
                         write(fmt::format("s{}.bin", i), segs[i].Data), segs[i].Address);
    }
    std::string out = (dir / (std::string(c.name) + ".hex")).string();
    run(cmd + " -o " + out + " -intel " + c.options);
    expectFile(out, segs);
  }
}

TEST_F(ToolFiles, PythonIntelHexWithStartAddress) {
  // 0xFFF0 + 64 crosses 0x10000, and 0x90000000 lies in the upper half of the address space, so
  // both of these need extended address records.
  auto segs = randomSegments({{0x10, 33}, {0xFFF0, 64}, {0x00400000, 2000}, {0x90000000, 17}});
  std::string script = "import intelhex,sys\nih=intelhex.IntelHex()\n";
  for (std::size_t i = 0; i < segs.size(); ++i) {
    script += fmt::format("ih.puts(0x{:X}, open('{}','rb').read())\n", segs[i].Address,
                          write(fmt::format("p{}.bin", i), segs[i].Data));
  }
  std::string out = (dir / "py.hex").string();
  // The start address puts a start record into the file, which the parser checks and drops. The
  // file has 32 data bytes per record.
  script += "ih.start_addr={'EIP':0x00400001}\nih.write_hex_file(sys.argv[1], byte_count=32)\n";
  std::ofstream(dir / "gen.py") << script;
  // Debian's interpreter, which carries the python3-intelhex package.
  run("/usr/bin/python3 " + (dir / "gen.py").string() + " " + out);
  expectFile(out, segs);
}

}  // namespace
}  // namespace kelp::hex
