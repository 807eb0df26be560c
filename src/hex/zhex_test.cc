#include "hex/zhex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
  EXPECT_EQ(cap.Text(), "[{Address:16 Data:[1 2 3 4]}]\n");
}

TEST_F(ZHexTest, ReportsEachFailureAsOneLine) {
  struct Case {
    std::string path;
    std::string line;
  } cases[] = {
      {(dir / "missing.hex").string(),
       "open " + (dir / "missing.hex").string() + ": No such file or directory\n"},
      {file("bad.hex", ":0100000001FF\n"),
       (dir / "bad.hex").string() + ": line 1: checksum mismatch\n"},
      {dir.string(), dir.string() + ": read error\n"},
  };
  for (const auto& c : cases) {
    console::Capture cap;
    auto img = ZHex::LoadHex(c.path);
    EXPECT_FALSE(img) << c.path;
    EXPECT_EQ(cap.Text(), c.line);
  }
}

}  // namespace
}  // namespace kelp::hex
