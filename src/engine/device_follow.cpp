/*
 * Waits for a device that left the bus after the boot-mode request to reappear under its family's
 * boot-loader VID and PID at the same USB port. It polls DeviceLink::FollowToPort on the run's
 * clock until a deadline and writes a note to the run's log whether it succeeds or times out.
 */
#include "engine/device_follow.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "hid/usb_port.h"

namespace txisp::engine {
namespace {

// A device is back on the bus within a few hundred milliseconds; looking
// more often than this only costs enumerations.
constexpr std::int64_t kLookEveryMs = 20;

// Four upper-case hex digits each, so VID 0x00AB and PID 0x1234 give "00AB:1234"; the nine
// characters and terminator fit in 16 bytes.
std::string IdentityText(std::uint16_t vid, std::uint16_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4X:%.4X", static_cast<unsigned>(vid),
                  static_cast<unsigned>(pid));
    return text;
}

}  // namespace

bool FollowIntoBootLoader(DeviceRun& run) {
    hid::DeviceLink& link = run.Link();
    const hid::HidDeviceRecord before = link.Record();
    const firmware::FamilyDescriptor* family = run.State().Descriptor;
    if (family == nullptr || before.PhysicalPath.empty()) return false;
    if (before.Vid == family->Vid && before.Pid == family->BootPid) return false;

    const std::string device = "device " + std::to_string(run.DeviceNumber());
    const std::string port = hid::UsbPortOf(before.PhysicalPath);
    const std::string boot_loader = IdentityText(family->Vid, family->BootPid);
    platform::Clock& clock = run.Clock();
    // The deadline is fixed once, so the whole wait stays within ReenumerateTimeoutMs however long
    // each FollowToPort call takes.
    const std::int64_t deadline = clock.NowMs() + run.Params().ReenumerateTimeoutMs;
    while (!link.FollowToPort(family->Vid, family->BootPid)) {
        const std::int64_t left = deadline - clock.NowMs();
        if (left <= 0) {
            run.Log().Note(device + ": no boot loader " + boot_loader + " came to " + port +
                           " within " + std::to_string(run.Params().ReenumerateTimeoutMs) +
                           " ms of " + before.DevicePath + " failing");
            return false;
        }
        // Sleeps no longer than the time left: with 7 ms left it sleeps 7 ms, not 20, then looks
        // once more before the deadline check fails.
        clock.SleepMs(static_cast<std::uint32_t>(std::min(left, kLookEveryMs)));
    }
    run.Log().Note(device + " left " + before.DevicePath + " and came back at " + port +
                   " as the boot loader " + boot_loader + ", now " + link.Record().DevicePath);
    return true;
}

}  // namespace txisp::engine
