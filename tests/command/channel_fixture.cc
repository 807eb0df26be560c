/*
 * Fixture methods that connect ampsim, a TestLink and a CommandChannel in that order, and send
 * read and write frames through the channel. StartSim makes a temporary folder per test for the
 * link's log and any files a test writes, and TearDown destroys the objects in reverse order
 * before removing that folder. Read and Write build a frame from a one-byte code and a payload,
 * and Requests filters the simulator's request log. WriteHexFile renders segments as Intel HEX
 * text in that folder.
 */
#include "channel_fixture.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace kelp::command::testing {

ChannelTiming ChannelTest::FastTiming() {
  ChannelTiming t;
  // Short enough that tests of silent devices finish quickly.
  t.txTimeout = std::chrono::milliseconds(300);
  t.eraseTimeout = std::chrono::milliseconds(500);
  t.modeSwitchWait = std::chrono::milliseconds(20);
  return t;
}

void ChannelTest::StartSim(std::vector<std::string> args, ChannelTiming timing) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelp_command_XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the buffer in place, so tmpl holds the real folder
  // name afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Recorded straight away, so TearDown removes the folder even when a later step fails.
  tempDir = tmpl;
  auto launched = test::AmpsimProcess::Launch(std::move(args));
  ASSERT_TRUE(launched) << launched.error().Message();
  sim = std::move(*launched);
  // The link opens the simulator's pseudo-terminal and writes its log into the test's folder.
  link = std::make_unique<TestLink>(sim->PtyPath(), TempPath("swdl.log"));
  Result<void> opened = link->Open();
  ASSERT_TRUE(opened) << opened.error().Message();
  // The channel keeps a reference to *link, which must outlive it.
  channel = std::make_unique<CommandChannel>(*link, timing);
}

void ChannelTest::TearDown() {
  // Destroyed in reverse order of creation: the channel before the link it refers to, and the link
  // before the simulator whose terminal it uses.
  channel.reset();
  link.reset();
  sim.reset();
  if (!tempDir.empty()) std::filesystem::remove_all(tempDir);
}

std::string ChannelTest::Read(std::uint8_t code, std::string_view payload) {
  if (!channel) {
    // A missing channel means StartSim failed or was never called; the failure is reported and the
    // test goes on with an empty reply.
    ADD_FAILURE() << "no channel";
    return {};
  }
  // A frame is the code byte followed by the payload bytes unchanged.
  Bytes frame{code};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return ToString(channel->AmpReadData(frame));
}

int ChannelTest::Write(std::uint8_t code, std::string_view payload) {
  if (!channel) {
    ADD_FAILURE() << "no channel";
    return -1;
  }
  Bytes frame{code};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return channel->AmpWriteData(frame);
}

std::vector<test::LoggedRequest> ChannelTest::Requests(int group, int id) const {
  std::vector<test::LoggedRequest> out;
  if (!sim) return out;
  // sim->Requests() returns a fresh vector, so moving matching entries out of it is allowed.
  for (test::LoggedRequest& r : sim->Requests()) {
    if (r.group == group && r.id == id) out.push_back(std::move(r));
  }
  return out;
}

void ChannelTest::Control(std::string_view command) {
  // An ASSERT here only leaves Control(), and the failure is still recorded against the test.
  ASSERT_TRUE(sim);
  Result<std::string> r = sim->Control(command);
  ASSERT_TRUE(r) << command << ": " << r.error().Message();
}

std::string ChannelTest::TempPath(std::string_view name) const {
  return (std::filesystem::path(tempDir) / name).string();
}

namespace {

// One record: ":" count, address, type, data, checksum (two's complement of the byte sum).
std::string hexRecord(std::uint8_t type, std::uint16_t addr, ByteView data) {
  // Count, 16-bit address high byte first, then record type. For example, count 2, address 0, type
  // 4 and data 08 00 add up to 0x0E, so the checksum is 0xF2.
  Bytes rec{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(addr >> 8),
            static_cast<std::uint8_t>(addr), type};
  rec.insert(rec.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
  // Negating the 8-bit sum makes every byte of the record, checksum included, add up to zero mod
  // 256.
  rec.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  for (std::uint8_t b : rec) line += fmt::format("{:02X}", b);
  return line + "\n";
}

}  // namespace

std::string ChannelTest::WriteHexFile(std::string_view name,
                                      const std::vector<hex::Segment>& segments) const {
  std::string text;
  for (const hex::Segment& seg : segments) {
    // Every chunk of 16 bytes gets its own type-4 record carrying bits 31..16 of its address, even
    // when those bits have not changed.
    for (std::size_t i = 0; i < seg.Data.size(); i += 16) {
      const std::uint32_t addr = seg.Address + static_cast<std::uint32_t>(i);
      const Bytes upper{static_cast<std::uint8_t>(addr >> 24),
                        static_cast<std::uint8_t>(addr >> 16)};
      text += hexRecord(4, 0, upper);
      const std::size_t n = std::min<std::size_t>(16, seg.Data.size() - i);
      // The data record carries only the low 16 bits of the address, and the last chunk of a
      // segment may be shorter than 16.
      text += hexRecord(0, static_cast<std::uint16_t>(addr), ByteView(seg.Data).subspan(i, n));
    }
  }
  // Type-1 end-of-file record, with no data.
  text += hexRecord(1, 0, {});
  const std::string path = TempPath(name);
  // The temporary stream is flushed and closed at the end of this statement, before the path is
  // returned.
  std::ofstream(path) << text;
  return path;
}

}  // namespace kelp::command::testing
