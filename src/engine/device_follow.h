#pragma once

// A chip whose boot loader has a USB identity of its own leaves the bus after
// the boot-mode request and comes back under that identity, as a new node at
// the same USB port. The run follows it there, so that the device is
// programmed in the run that sent it away, under its own device number,
// counters and rolling value.

#include "engine/device_run.h"

namespace txisp::engine {

// Looks at the bus on the run's clock, for up to the run's
// ReenumerateTimeoutMs, for the family's boot-loader identity (the
// descriptor's VID and boot PID) at the USB port of the device's link.
// When it shows up, the link names its node and the run's trace log says so.
// False, with the link as it was, when it does not come
// in time, when the device was found under the boot-loader identity already
// (it has nowhere to go), and when its interface has no physical path to
// tell its port by.
bool FollowIntoBootLoader(DeviceRun& run);

}  // namespace txisp::engine
