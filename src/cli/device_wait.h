#pragma once

// Waiting for a device to be plugged in (info and program --wait): the
// search made again until it finds one or the time is up.

#include <cstdint>
#include <functional>

#include "app/outcomes.h"
#include "hid/hid_backend.h"
#include "platform/clock.h"

namespace txisp::cli {

// Pauses between two searches for at most `ms`; returns early when a device
// came or went.
using SearchPause = std::function<void(int ms)>;

// Waits on the backend's device notifications, or sleeps when it has none.
SearchPause HotplugPause(hid::HidBackend& backend);

// Searches until a device is found or `timeout_ms` has passed on `clock`,
// searching again at every device event and at least every 250 ms (a node
// may need a moment after its arrival before udev lets the user open it).
// The outcome of the last search.
app::DeviceSearch WaitForDevice(const std::function<app::DeviceSearch()>& search,
                                platform::Clock& clock, std::int64_t timeout_ms,
                                const SearchPause& pause);

}  // namespace txisp::cli
