#include <cstdlib>

#include "platform/process_end.h"
#include "platform/service_end.h"

namespace kelp::platform {

void EndNow(int status) { std::_Exit(status); }

namespace detail {

// A terminal window outlives the programs started in it.
void HoldWindowIfAlone() {}

}  // namespace detail
}  // namespace kelp::platform
