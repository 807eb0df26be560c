/*
 * Tests ZHex::LoadHex against files in a temporary directory. A good file must be returned and
 * dumped. Each failure must be returned and printed as exactly one console line: missing file, bad
 * checksum, directory, device, FIFO and oversized file.
 */
#include "hex/zhex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/console.h"

namespace kelp::hex {
namespace {

class ZHexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelp_zhex_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Writes text through a text-mode stream and returns the full path.
  std::string file(const std::string& name, const std::string& text) {
    std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path dir;
};

TEST_F(ZHexTest, LoadsAndPrintsTheImage) {
  std::string path = file("fw.hex", ":0400100001020304E2\n:00000001FF\n");
  console::Capture cap;
  auto img = ZHex::LoadHex(path);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Segments(), (std::vector<Segment>{{0x10, {1, 2, 3, 4}}}));
  // Dump prints addresses in decimal, so 0x10 appears as 16.
  EXPECT_EQ(cap.Text(), "[{Address:16 Data:[1 2 3 4]}]\n");
}

// Open errors carry the system's message, while parse errors get the path put before the parser's
// line-numbered message.
TEST_F(ZHexTest, ReportsEachFailureAsOneLine) {
  struct Case {
    std::string path;
    std::string line;
  } cases[] = {
      {(dir / "missing.hex").string(),
       "open " + (dir / "missing.hex").string() + ": No such file or directory\n"},
      {file("bad.hex", ":0100000001FF\n"),
       (dir / "bad.hex").string() + ": line 1: checksum mismatch\n"},
      {dir.string(), dir.string() + ": not a regular file\n"},
      {"/dev/zero", "/dev/zero: not a regular file\n"},
  };
  for (const auto& c : cases) {
    console::Capture cap;
    auto img = ZHex::LoadHex(c.path);
    EXPECT_FALSE(img) << c.path;
    EXPECT_EQ(cap.Text(), c.line);
  }
}

// A FIFO would block a plain open until a writer comes, and its reads until that
// writer writes: the loader must refuse it at once.
TEST_F(ZHexTest, RefusesAFifoWithoutWaiting) {
  const std::string path = (dir / "fw.hex").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  console::Capture cap;
  // Running the loader on another thread keeps a blocking open from hanging the test itself; the
  // loader gets 10 seconds.
  auto loading = std::async(std::launch::async, [&] { return ZHex::LoadHex(path); });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Free the blocked loader so the test can end.
    const int w = ::open(path.c_str(), O_WRONLY);
    if (w >= 0) ::close(w);
    FAIL() << "LoadHex blocked on a FIFO";
  }
  auto img = loading.get();
  ASSERT_FALSE(img);
  // Message() and the console line must agree, with the console adding only the line end.
  EXPECT_EQ(img.error().Message(), path + ": not a regular file");
  EXPECT_EQ(cap.Text(), path + ": not a regular file\n");
}

TEST_F(ZHexTest, RefusesAFileOverTheSizeLimit) {
  const std::string path = file("big.hex", "");
  // The file is one byte over the limit, so it must be refused from its size alone.
  std::filesystem::resize_file(path, ZHex::kMaxFileBytes + 1);  // sparse: costs no disk
  console::Capture cap;
  auto img = ZHex::LoadHex(path);
  ASSERT_FALSE(img);
  // 67108864 is kMaxFileBytes, 64 << 20.
  EXPECT_EQ(img.error().Message(), path + ": larger than 67108864 bytes");
  EXPECT_EQ(cap.Text(), path + ": larger than 67108864 bytes\n");
}

}  // namespace
}  // namespace kelp::hex
