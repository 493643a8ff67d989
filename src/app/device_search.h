#pragma once

// The device search, one for every front end: the window's Start, device
// changes, device information and test button search through it, and so do
// the command line's info and program --wait; list counts the same
// identities. A search tries the VID and PID it was given, then a chip
// family's boot-loader identity, and remembers every matching node the user
// may not open, so that a search that found nothing can say why.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/device_selection.h"
#include "app/outcomes.h"
#include "firmware/chip_data.h"
#include "hid/hid_device_table.h"

namespace txisp::app {

struct UsbIds {
    std::uint16_t Vid = 0;
    std::uint16_t Pid = 0;

    bool operator==(const UsbIds&) const = default;
};

// The identity a family's boot loader enumerates under; nullopt for a code
// that names no family (kNoFamily included).
std::optional<UsbIds> BootLoaderIds(firmware::ChipFamily family);

// The families whose boot loader enumerates under `ids`, lowest first.
// Several families share one boot loader's identity.
std::vector<firmware::ChipFamily> BootLoaderFamilies(UsbIds ids);

struct SearchRequest {
    // The VID and PID given; nullopt when what was given names no device,
    // so that only the boot loader's identity is searched.
    std::optional<UsbIds> Ids;
    // The report block sizes `Ids` are tried with, in turn; the boot
    // loader's identity is searched with the last. Empty: the size the
    // table was last given.
    std::vector<int> ReportBlockSizes;
    // Searched when `Ids` found nothing.
    std::optional<UsbIds> BootLoader;
    // The units the search may take, under every identity; empty: any.
    DeviceSelection Selection;
};

// The command line's search. With a chip: its report block size, and its
// boot-loader identity after the IDs. Without one nothing tells which
// report length the device uses, so both the families use are tried, and
// there is no boot-loader identity to try.
SearchRequest SearchRequestFor(UsbIds ids, std::optional<firmware::ChipFamily> chip,
                               DeviceSelection selection = {});

// Searches the request's identities in order until one answers and leaves
// the devices found in `table`. Carries on from `search`: the nodes the
// user may not open are added to its DeniedNodes, each once, so a caller
// searching several requests (the special VID/PID entries) names every
// such node over all of them. Sets Result to Found (with Vid, Pid and
// ViaBootLoader), else NotAllowed when DeniedNodes holds any node, else
// NotFound. Found also names the devices past the eighth (LeftOver). True
// when found.
bool SearchDevice(hid::HidDeviceTable& table, const SearchRequest& request, DeviceSearch& search);

// One search on its own.
DeviceSearch SearchDevice(hid::HidDeviceTable& table, const SearchRequest& request);

}  // namespace txisp::app
