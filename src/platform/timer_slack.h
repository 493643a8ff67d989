#pragma once

// The timer slack of a thread that waits for a device. The kernel may end a
// thread's sleep up to its timer slack late (50 us by default) to wake
// several sleepers at once; the clock's waits spin whatever the sleep leaves
// before the deadline, so that slack would turn into spinning.

#include <cstdint>

#include "platform/result.h"

namespace txisp::platform {

// 1 us: small enough that a wake-up's lateness is the kernel's own latency
// (tens of microseconds), which is what the clock's spin margin learns; any
// value above zero gives that (zero means "the default" to the kernel).
constexpr std::uint64_t kLoweredTimerSlackNs = 1'000;

// Sets the calling thread's timer slack to kLoweredTimerSlackNs. Threads
// started from it afterwards inherit it. Fails only when the kernel refuses
// the request; the waits stay correct then, with a larger spin.
Status LowerTimerSlack();

}  // namespace txisp::platform
