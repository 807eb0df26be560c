#include "core/thread_name.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace kelp {
namespace {

#ifndef _WIN32
std::string NameOfThisThread() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}
#endif

// Linux refuses a name of more than 15 characters outright; a long name is cut instead.
TEST(ThreadNameTest, NamesTheCallingThreadAndCutsLongNames) {
#ifdef _WIN32
  GTEST_SKIP() << "read back through pthreads only";
#else
  std::string shortName, longName;
  std::thread([&] {
    NameThisThread("tune-flush");
    shortName = NameOfThisThread();
    NameThisThread("a-name-longer-than-fifteen");
    longName = NameOfThisThread();
  }).join();
  EXPECT_EQ(shortName, "tune-flush");
  EXPECT_EQ(longName, "a-name-longer-t");
#endif
}

}  // namespace
}  // namespace kelp
