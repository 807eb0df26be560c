#include <pthread.h>

#include <cstring>

#include "core/thread_name.h"

namespace kelp {

void NameThisThread(const char* name) {
  char shortName[16] = {};  // the kernel's limit, the terminating zero included
  std::strncpy(shortName, name, sizeof shortName - 1);
  pthread_setname_np(pthread_self(), shortName);
}

}  // namespace kelp
