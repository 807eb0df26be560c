/*
 * Checks that data-step progress, accumulated block by block in single precision, matches fixed
 * figures for a 1000-byte image and a single-block image.
 */
#include "command/update_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelp::command {
namespace {

std::vector<int> progressAfterBlocks(std::uint32_t imageLen) {
  std::vector<int> out;
  float p = 0;
  for (std::uint32_t off = 0; off < imageLen; off += 256) {
    const std::uint32_t block = imageLen - off > 256 ? 256 : imageLen - off;
    p = AddBlockShare(p, block, imageLen);
    out.push_back(DataProgress(p));
  }
  return out;
}

TEST(UpdateProgress, SinglePrecisionShares) {
  // 150 plus 204.8, 409.6, 614.4 and 800 truncated.
  EXPECT_EQ(progressAfterBlocks(1000), (std::vector<int>{354, 559, 764, 950}));
  // A 256-byte image is one block whose share is exactly 800, giving 950 at once.
  EXPECT_EQ(progressAfterBlocks(256), (std::vector<int>{950}));
}

}  // namespace
}  // namespace kelp::command
