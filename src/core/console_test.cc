/*
 * Checks console output through a Capture, which takes each write directly: whole lines from
 * concurrent threads, Printf formatting, and waiting for text printed on another thread.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kelp {
namespace {

TEST(Console, ConcurrentLinesNeverInterleave) {
  console::Capture cap;
  {
    std::vector<std::jthread> ts;
    for (char c = 'a'; c < 'e'; ++c)
      ts.emplace_back([c] {
        for (int i = 0; i < 500; ++i) console::Line(std::string(40, c));
      });
  }
  std::string text = cap.Text();
  // Four threads times 500 lines of 40 characters plus a line end give 82,000 bytes; each 41-byte
  // step must be one letter repeated.
  ASSERT_EQ(text.size(), 4u * 500 * 41);
  for (std::size_t pos = 0; pos < text.size(); pos += 41) {
    EXPECT_EQ(text.substr(pos, 40), std::string(40, text[pos]));
    EXPECT_EQ(text[pos + 40], '\n');
  }
}

TEST(Console, PrintfFormats) {
  console::Capture cap;
  console::Printf("port {} of {}\r\n", 2, "COM3");
  EXPECT_EQ(cap.Text(), "port 2 of COM3\r\n");
}

// Output printed later on another thread wakes the waiter; text that never comes times out.
TEST(Console, CaptureWaitsForTextFromAnotherThread) {
  console::Capture cap;
  std::jthread printer([] {
    console::Write("first ");
    console::Line("second");
  });
  EXPECT_TRUE(cap.WaitFor("first second\n", std::chrono::seconds(30)));
  printer.join();
  EXPECT_FALSE(cap.WaitFor("third", std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace kelp
