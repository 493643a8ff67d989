/*
 * Repeats a device search until it reports a device or the deadline passes. Between attempts it
 * waits on the backend's hot-plug notifications, or sleeps when there are none.
 */
#include "cli/device_wait.h"

#include <poll.h>

#include <algorithm>
#include <memory>

namespace txisp::cli {
namespace {

constexpr int kResearchMs = 250;

}  // namespace

SearchPause HotplugPause(hid::HidBackend& backend) {
    std::shared_ptr<hid::DeviceNotifications> notifications = backend.RegisterUsbNotification();
    // The lambda holds the notifications, so they live as long as the returned pause does.
    return [notifications](int ms) {
        if (!notifications || notifications->PollFd() < 0) {
            ::poll(nullptr, 0, ms);
            return;
        }
        pollfd descriptor{notifications->PollFd(), POLLIN, 0};
        if (::poll(&descriptor, 1, ms) > 0) notifications->ReadEvents();
    };
}

app::DeviceSearch WaitForDevice(const std::function<app::DeviceSearch()>& search,
                                platform::Clock& clock, std::int64_t timeout_ms,
                                const SearchPause& pause) {
    const std::int64_t deadline = clock.NowMs() + std::max<std::int64_t>(timeout_ms, 0);
    for (;;) {
        app::DeviceSearch outcome = search();
        const std::int64_t now = clock.NowMs();
        if (outcome.Result == app::SearchResult::Found || now >= deadline) return outcome;
        // The pause is cut to the time left: 100 ms remaining gives a 100 ms pause, and no pause
        // is longer than 250 ms.
        pause(static_cast<int>(std::min<std::int64_t>(kResearchMs, deadline - now)));
    }
}

}  // namespace txisp::cli
