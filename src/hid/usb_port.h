#pragma once

// Which USB port an HID interface is plugged into. A device's application
// and its boot loader are different USB devices with nodes of their own, but
// they come and go at the same port: the port is what ties them together
// when a device enumerates anew.

#include <string>
#include <string_view>

#include "hid/hid_backend.h"

namespace txisp::hid {

// The physical path without its interface part ("usb-0000:00:14.0-3/input1"
// -> "usb-0000:00:14.0-3"). A path without an interface part is the port
// as it stands; an empty one gives an empty port.
std::string UsbPortOf(std::string_view physical_path);

// The interface's port; an interface without a physical path is known by
// its node, which changes when the device enumerates again.
std::string UsbPortOf(const HidInterfaceInfo& info);

}  // namespace txisp::hid
