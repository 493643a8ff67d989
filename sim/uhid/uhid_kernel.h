#pragma once

// The kernel's side of the uhid bridge: creating and destroying HID devices.
// DevUhid (dev_uhid.h) does it through /dev/uhid; tests record it instead.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace txisp::sim::uhid {

// What a UHID_CREATE2 request carries. Texts longer than the kernel's fields
// (127, 63 and 63 bytes) are cut.
struct UhidDeviceSetup {
    std::string Name;
    std::string Phys;  // HID_PHYS: the physical path the host lists
    std::string Uniq;  // HID_UNIQ: the serial number the host lists
    std::uint16_t Vid = 0;
    std::uint16_t Pid = 0;
    std::uint16_t Version = 0;
    std::vector<std::uint8_t> ReportDescriptor;
};

// Report types as uhid numbers them.
enum class UhidReportType : std::uint8_t { Feature = 0, Output = 1, Input = 2 };

class UhidKernel {
public:
    virtual ~UhidKernel() = default;
    // A handle for the new device; its requests are answered under it.
    virtual Result<int> Create(const UhidDeviceSetup& setup) = 0;
    // The device leaves the kernel; requests still pending on it fail there.
    // The kernel may finish with it after this returns: the other devices'
    // requests go on being answered meanwhile.
    virtual void Destroy(int handle) = 0;
};

}  // namespace txisp::sim::uhid
