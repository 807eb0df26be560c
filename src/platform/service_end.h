#pragma once

// Internal to the platform layer: the process's end as the service manager and the user
// at the console see it.

namespace kelp::platform::detail {

// Reports the service stopped (a no-op outside the service manager). Called by EndNow
// just before the process ends with `status`.
void ReportServiceEnd(int status);

// Waits for Enter where ShouldHoldWindow says so, after saying why. Called by EndProcess
// for a failing status.
void HoldWindowIfAlone();

}  // namespace kelp::platform::detail
