#pragma once

// Choosing units by where they are plugged in and by what they call
// themselves: the USB ports and serial numbers an operator names. One filter
// serves every command that picks devices (list, info, program and the
// production line's watch), so that they all take the same units.

#include <optional>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/hid_device_table.h"

namespace txisp::app {

// A unit is selected when it is at one of the ports or reports one of the
// serial numbers; an empty selection takes every unit.
struct DeviceSelection {
    // USB ports without an interface part ("usb-0000:00:14.0-2").
    std::vector<std::string> Ports;
    // USB serial numbers, compared exactly.
    std::vector<std::string> Serials;

    bool Empty() const { return Ports.empty() && Serials.empty(); }
    bool operator==(const DeviceSelection&) const = default;
};

// The selection of the ports and serial numbers as given; a port may be
// given as an interface's physical path ("usb-0000:00:14.0-2/input0").
DeviceSelection SelectDevices(const std::vector<std::string>& ports,
                              const std::vector<std::string>& serials);

// The USB port an interface is plugged into; nullopt for one without a
// physical path (a virtual device known only by its node), which no port
// selects.
std::optional<std::string> PortOf(const hid::HidInterfaceInfo& info);

// Whether the selection takes the interface. An interface without a serial
// number is selected by its port only; a boot loader often reports no
// serial number, or another one than its application.
bool Selects(const DeviceSelection& selection, const hid::HidInterfaceInfo& info);

// The table's search filter; an empty one for an empty selection.
hid::InterfaceFilter FilterOf(const DeviceSelection& selection);

// What the selection asks for, for messages: "port usb-1-2, port usb-1-3 or
// serial AB12"; empty for an empty selection.
std::string SelectionText(const DeviceSelection& selection);

}  // namespace txisp::app
