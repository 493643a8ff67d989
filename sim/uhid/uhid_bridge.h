#pragma once

// Presents the interfaces of a simulated bus as kernel HID devices and
// answers the kernel's report requests with the simulated firmware.
//
// Every interface on the bus becomes one device (the way a USB interface
// becomes one HID device), under the device's current VID and PID, with the
// interface's physical path and serial number. An interface is keyed by its
// bus path, which a device changes whenever it enumerates again: a device
// that drops off the bus (unplugged, or switching between its application and
// its boot loader) loses its kernel devices, and gets new ones, under its new
// identity, when it comes back.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "platform/result.h"
#include "sim/sim_bus.h"
#include "sim/uhid/uhid_kernel.h"

namespace txisp::sim::uhid {

// The reply to a GET_REPORT: an errno value (0: success) and the whole report
// as the host's buffer receives it, report-ID byte first. The kernel copies
// the data to the start of the caller's buffer as it is, so an unnumbered
// report must begin with the 0 the host expects there.
struct GetReportReply {
    int Error = 0;
    std::vector<std::uint8_t> Data;
};

// One device the bridge created.
struct BridgedDevice {
    int Handle = -1;
    std::string BusPath;  // "sim:3/0"
    hid::HidInterfaceInfo Info;
    UhidDeviceSetup Setup;
};

class UhidBridge {
public:
    // Called for each device created or destroyed, to report it.
    enum class Change { Created, Destroyed };
    using Listener = std::function<void(const BridgedDevice& device, Change change)>;

    UhidBridge(SimBus& bus, UhidKernel& kernel, Listener listener = {});
    ~UhidBridge();
    UhidBridge(const UhidBridge&) = delete;
    UhidBridge& operator=(const UhidBridge&) = delete;

    // Applies the bus's due events and brings the kernel's devices in line
    // with the bus. Fails when a device cannot be created; the others are
    // created all the same. An interface the kernel refused is not tried
    // again until its device enumerates anew.
    Status Sync();

    // The answers to the kernel's requests for `handle`: EIO for whatever the
    // simulated device stalls (another length or report ID, an interface it
    // keeps closed, input and output reports), ENODEV for a device that is
    // gone.
    GetReportReply AnswerGetReport(int handle, std::uint8_t report_number,
                                   UhidReportType report_type);
    // An errno value; 0 when the device took the report. `data` is the
    // report as the host sent it, report-ID byte first.
    int AnswerSetReport(int handle, UhidReportType report_type, std::span<const std::uint8_t> data);

    std::vector<BridgedDevice> Devices() const;
    // nullptr when no device has this handle (any more).
    const BridgedDevice* Find(int handle) const;

private:
    Status Create(int device, const hid::HidInterfaceInfo& info);

    SimBus& bus_;
    UhidKernel& kernel_;
    Listener listener_;
    std::map<std::string, BridgedDevice> devices_;  // by bus path
    std::set<std::string> refused_;                 // bus paths the kernel refused
};

// What a simulated interface shows the kernel. `device_index` is the bus's
// index of the device, which numbers the serial of a device that has none of
// its own.
UhidDeviceSetup SetupFor(const SimDevice& device, int device_index,
                         const hid::HidInterfaceInfo& info);

}  // namespace txisp::sim::uhid
